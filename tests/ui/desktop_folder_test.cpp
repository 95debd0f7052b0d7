// Where the Search picker starts: the desktop folder as `xdg-user-dir DESKTOP` finds it, each
// candidate only when it exists, else home. Each case sets up a home folder of its own.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ui/desktop_folder.h"

class DesktopFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanupTestCase() {
    qunsetenv("XDG_CONFIG_HOME");
  }

  void desktopFolder_data() {
    QTest::addColumn<QString>("configHome"); // "-": unset; relative to the home folder otherwise
    QTest::addColumn<QByteArray>("userDirs"); // empty: no file
    QTest::addColumn<QStringList>("folders"); // made below home
    QTest::addColumn<QString>("expected");    // relative to home; "/..." absolute below home too
    QTest::newRow("named by user-dirs below home")
        << "-" << QByteArray("# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n")
        << QStringList{"Schreibtisch", "Desktop"} << "Schreibtisch";
    QTest::newRow("absolute path in user-dirs")
        << "-" << QByteArray("XDG_DESKTOP_DIR=\"@HOME@/elsewhere/Bureau\"\n")
        << QStringList{"elsewhere/Bureau"} << "elsewhere/Bureau";
    QTest::newRow("escaped characters")
        << "-" << QByteArray("XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n")
        << QStringList{"My \"Desk\""} << "My \"Desk\"";
    QTest::newRow("XDG_CONFIG_HOME is read")
        << "cfg" << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Pulpit\"\n")
        << QStringList{"Pulpit", "Desktop"} << "Pulpit";
    QTest::newRow("named folder missing: Desktop")
        << "-" << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n") << QStringList{"Desktop"}
        << "Desktop";
    QTest::newRow("home itself") << "-" << QByteArray("XDG_DESKTOP_DIR=\"$HOME/\"\n")
                                 << QStringList{"Desktop"} << "";
    QTest::newRow("no user-dirs: Desktop") << "-" << QByteArray() << QStringList{"Desktop"}
                                           << "Desktop";
    QTest::newRow("other keys only") << "-" << QByteArray("XDG_MUSIC_DIR=\"$HOME/Music\"\n")
                                     << QStringList{"Music"} << "";
    QTest::newRow("nothing: home") << "-" << QByteArray() << QStringList{} << "";
  }
  void desktopFolder() {
    QFETCH(QString, configHome);
    QFETCH(QByteArray, userDirs);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    QString config = home.path() + "/.config";
    if (configHome == "-") {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      config = home.path() + "/" + configHome;
      qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    }
    for (const QString& f : folders) QVERIFY(QDir().mkpath(home.path() + "/" + f));
    if (!userDirs.isEmpty()) {
      QVERIFY(QDir().mkpath(config));
      QFile file(config + "/user-dirs.dirs");
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(userDirs.replace("@HOME@", QFile::encodeName(home.path())));
    }
    const QString found = velmora::ui::DesktopFolder();
    qputenv("HOME", oldHome);
    QCOMPARE(found, QDir::cleanPath(home.path() + "/" + expected));
  }
};

QTEST_MAIN(DesktopFolderTest)
#include "desktop_folder_test.moc"
