// The pieces below the page: how paths compare and are tidied, which names are message files,
// and the hash index that must agree with the list whoever changes its rows.
#include <QDir>
#include <QTest>
#include <QTreeWidget>

#include "sourcepage/source_file_list.h"
#include "sourcepage/source_path.h"

using velmora::sourcepage::HasExtension;
using velmora::sourcepage::ReduceDoubledRootSeparator;
using velmora::sourcepage::SameSourcePath;
using velmora::sourcepage::SourceFileList;

class SourceListTest : public QObject {
  Q_OBJECT

  static QStringList Rows(const QTreeWidget& list) {
    QStringList rows;
    for (int i = 0; i < list.topLevelItemCount(); ++i) rows << list.topLevelItem(i)->text(0);
    return rows;
  }

 private slots:
  void extension_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("matches");
    QTest::newRow("lower") << "b.msg" << true;
    QTest::newRow("upper") << "A.MSG" << true;
    QTest::newRow("mixed") << "x.mSg" << true;
    QTest::newRow("only an extension") << ".msg" << true;
    QTest::newRow("last dot counts") << "c.msg.txt" << false;
    QTest::newRow("inner dots") << "re.fw.msg" << true;
    QTest::newRow("other") << "d.eml" << false;
    QTest::newRow("no dot") << "msg" << false;
    QTest::newRow("longer") << "e.msgx" << false;
    QTest::newRow("trailing dot") << "f.msg." << false;
  }
  void extension() {
    QFETCH(QString, name);
    QFETCH(bool, matches);
    QCOMPARE(HasExtension(name, "msg"), matches);
  }

  void rootSeparator_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("listed");
    const QString s = QDir::separator();
    QTest::newRow("drive root") << "C:" + s + s + "x.msg" << "C:" + s + "x.msg";
    QTest::newRow("plain") << "C:" + s + "a" + s + "x.msg" << "C:" + s + "a" + s + "x.msg";
    QTest::newRow("every occurrence") << "a:" + s + s + "b:" + s + s + "c"
                                      << "a:" + s + "b:" + s + "c";
    QTest::newRow("no colon") << s + s + "server" + s + "x.msg" << s + s + "server" + s + "x.msg";
  }
  void rootSeparator() {
    QFETCH(QString, picked);
    QFETCH(QString, listed);
    QCOMPARE(ReduceDoubledRootSeparator(picked), listed);
  }

  void pathsCompareAsTheFileSystemDoes() {
    QVERIFY(SameSourcePath("/a/b.msg", "/a/b.msg"));
    QVERIFY(!SameSourcePath("/a/b.msg", "/a/c.msg"));
    QCOMPARE(SameSourcePath("/a/B.msg", "/a/b.msg"), velmora::sourcepage::kCaseInsensitivePaths);
  }

  void indexFollowsEveryChangeToTheRows() {
    QTreeWidget list;
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{"/before.msg"}));
    SourceFileList files(&list);
    QVERIFY(files.Contains("/before.msg")); // rows already there are indexed

    files.Append("/1.msg");
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{"/direct.msg"}));
    list.insertTopLevelItem(0, new QTreeWidgetItem(QStringList{"/front.msg"}));
    QVERIFY(files.Contains("/1.msg") && files.Contains("/direct.msg") &&
            files.Contains("/front.msg"));
    QCOMPARE(files.Count(), 4);

    delete list.takeTopLevelItem(1); // /before.msg
    QVERIFY(!files.Contains("/before.msg"));
    list.topLevelItem(0)->setText(0, "/renamed.msg");
    QVERIFY(!files.Contains("/front.msg") && files.Contains("/renamed.msg"));

    // A path listed twice by someone else stays indexed until both rows are gone.
    list.addTopLevelItem(new QTreeWidgetItem(QStringList{"/1.msg"}));
    delete list.takeTopLevelItem(1);
    QVERIFY(files.Contains("/1.msg"));
    delete list.takeTopLevelItem(list.topLevelItemCount() - 1);
    QVERIFY(!files.Contains("/1.msg"));

    list.clear();
    QVERIFY(!files.Contains("/renamed.msg") && !files.Contains("/direct.msg"));
    files.Append("/again.msg");
    QVERIFY(files.Contains("/again.msg"));
  }

  void removeSelectedKeepsTheOrderOfTheRest() {
    QTreeWidget list;
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    SourceFileList files(&list);
    for (int i = 0; i < 10; ++i) files.Append(QString("/%1.msg").arg(i));
    for (int r : {9, 0, 4, 5, 7}) list.topLevelItem(r)->setSelected(true);
    QCOMPARE(files.RemoveSelected(), 5);
    QCOMPARE(Rows(list), QStringList({"/1.msg", "/2.msg", "/3.msg", "/6.msg", "/8.msg"}));
    for (int i : {0, 4, 5, 7, 9}) QVERIFY(!files.Contains(QString("/%1.msg").arg(i)));
    QVERIFY(files.Contains("/6.msg"));
    QCOMPARE(files.RemoveSelected(), 0); // nothing selected is left
    QCOMPARE(files.Count(), 5);
  }
};

QTEST_MAIN(SourceListTest)
#include "source_list_test.moc"
