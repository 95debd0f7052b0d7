// The About dialog and its settings file, on the offscreen platform.
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "ui/app_look.h"
#include "ui/caption_drag.h"
#include "ui/page_banner.h"
#include "ui/prompts.h"
#include "ui/velmora_about_dlg.h"

using velmora::ui::AboutSettings;
using velmora::ui::LinkButton;

namespace {

const AboutSettings kSettings{
    QStringLiteral("https://www.example.org/velmora"),
    QStringLiteral("help@example.org"),
    QStringLiteral("a.much.longer.sales.address@example.org"),
    QStringLiteral("Copyright line for the test"),
};

template <typename T>
T* Control(QWidget* w, const char* id) {
  T* c = w->findChild<T*>(QLatin1String(id));
  if (!c) qFatal("no control %s", id);
  return c;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

} // namespace

class AboutDlgTest : public QObject {
  Q_OBJECT

 private:
  std::vector<QUrl> opened_;
  bool openerSucceeds_ = true;
  velmora::ui::ScriptedPrompts prompts_;
  std::unique_ptr<CVelmoraAboutDlg> dlg_;

  void Open(const AboutSettings& settings = kSettings) {
    dlg_ = std::make_unique<CVelmoraAboutDlg>(
        settings,
        [this](const QUrl& url) {
          opened_.push_back(url);
          return openerSucceeds_;
        },
        prompts_);
    dlg_->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg_.get()));
  }

 private slots:
  void initTestCase() { velmora::ui::ApplyAppLook(); }
  void init() {
    opened_.clear();
    openerSucceeds_ = true;
    prompts_.Clear();
  }
  void cleanup() { dlg_.reset(); }

  void settingsFile_data() {
    QTest::addColumn<QByteArray>("file"); // empty: no file at all
    QTest::addColumn<QStringList>("expected");
    const auto d = velmora::ui::DefaultAboutSettings();
    QTest::newRow("no file") << QByteArray()
                             << QStringList{d.webSite, d.supportEmail, d.salesEmail, d.copyright};
    QTest::newRow("all keys")
        << QByteArray("[About]\nWebSite=https://w.example/\nSupportEmail=s@w.example\n"
                      "SalesEmail=b@w.example\nCopyright=Copyright \xc2\xa9 W, Inc.\n")
        << QStringList{"https://w.example/", "s@w.example", "b@w.example",
                       QString::fromUtf8("Copyright \xc2\xa9 W, Inc.")};
    QTest::newRow("blank and missing keys keep defaults")
        << QByteArray("[About]\nWebSite=  \nSalesEmail=b@w.example\n")
        << QStringList{d.webSite, d.supportEmail, "b@w.example", d.copyright};
    QTest::newRow("other section only") << QByteArray("[Other]\nWebSite=x\n")
                                        << QStringList{d.webSite, d.supportEmail, d.salesEmail,
                                                       d.copyright};
  }
  void settingsFile() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    if (!file.isEmpty()) WriteFile(dir.filePath(velmora::ui::kAboutSettingsFileName), file);
    const AboutSettings s = velmora::ui::LoadAboutSettings(dir.path());
    QCOMPARE((QStringList{s.webSite, s.supportEmail, s.salesEmail, s.copyright}), expected);
  }

  void shippedSettingsFileReads() {
    const QString shipped = QStringLiteral(VELMORA_SOURCE_DIR "/res/about");
    const AboutSettings s = velmora::ui::LoadAboutSettings(shipped);
    QVERIFY(s.copyright.startsWith(QString::fromUtf8("Copyright \xc2\xa9")));
    QVERIFY(s.supportEmail.contains(QLatin1Char('@')));
  }

  void textsAndFont() {
    Open();
    QCOMPARE(dlg_->windowTitle(), QStringLiteral("Velmora MSG to PST Converter v1.0"));
    auto* product = Control<QLabel>(dlg_.get(), "1027");
    auto* copyright = Control<QLabel>(dlg_.get(), "1026");
    QCOMPARE(product->text(), QStringLiteral("Velmora Msg to Pst Converter"));
    QCOMPARE(copyright->text(), kSettings.copyright);
    for (QLabel* label : {product, copyright}) {
      QCOMPARE(label->font().family(), QStringLiteral("Arial"));
      QCOMPARE(label->font().weight(), QFont::DemiBold);
      QVERIFY(!label->font().italic() && !label->font().underline());
    }
    QCOMPARE(dlg_->size(), QSize(396, 270));
    QVERIFY(Control<QPushButton>(dlg_.get(), "1")->hasFocus());
  }

  // Each link is exactly its underlined text plus 3 pixels on every side, at the template's left
  // edge for the links, below the product name and the link before it, and opens prefix + target.
  void linksSizedToTextAndOpened_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("above"); // the control just above it
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("web site") << "1000" << kSettings.webSite << "1027"
                              << "https://www.example.org/velmora" << "Company website";
    QTest::newRow("support") << "1003" << kSettings.supportEmail << "1000"
                             << "mailto:help@example.org" << "Support email address";
    QTest::newRow("sales") << "1010" << kSettings.salesEmail << "1003"
                           << "mailto:a.much.longer.sales.address@example.org"
                           << "Sales email address";
  }
  void linksSizedToTextAndOpened() {
    QFETCH(QString, id);
    QFETCH(QString, text);
    QFETCH(QString, above);
    QFETCH(QString, address);
    QFETCH(QString, tooltip);
    Open();
    auto* link = Control<LinkButton>(dlg_.get(), qPrintable(id));
    QFont underlined = link->font();
    underlined.setUnderline(true);
    const QFontMetrics m(underlined);
    QCOMPARE(link->text(), text);
    QCOMPARE(link->size(), QSize(m.horizontalAdvance(text) + 6, m.height() + 6));
    QCOMPARE(link->x(), velmora::ui::DialogUnitsX(89));
    const QWidget* before = Control<QWidget>(dlg_.get(), qPrintable(above));
    QVERIFY(link->y() >= before->geometry().bottom());
    QVERIFY(link->y() - before->geometry().bottom() <= velmora::ui::DialogUnitsY(6));
    QCOMPARE(link->toolTip(), tooltip);
    QCOMPARE(link->focusPolicy(), Qt::StrongFocus);
    QTest::mouseClick(link, Qt::LeftButton);
    QCOMPARE(opened_.size(), std::size_t{1});
    QCOMPARE(opened_[0].toString(), address);
    QVERIFY(dlg_->isVisible());
  }

  // Tab goes from OK through the three links in order, and the focused link shows a frame that no
  // other link shows: its border pixels change to the highlight colour.
  void tabReachesEveryLinkAndShowsWhereTheFocusIs() {
    Open();
    dlg_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    auto* ok = Control<QPushButton>(dlg_.get(), "1");
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ok));
    const QColor highlight = dlg_->palette().color(QPalette::Highlight);
    auto framed = [&](LinkButton* link) {
      const QImage image = link->grab().toImage();
      int hits = 0;
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, 0) == highlight) ++hits;
      return hits > 0;
    };
    for (const char* id : {"1000", "1003", "1010"}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      auto* link = Control<LinkButton>(dlg_.get(), id);
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(link));
      for (const char* other : {"1000", "1003", "1010"})
        QCOMPARE(framed(Control<LinkButton>(dlg_.get(), other)), QByteArray(other) == id);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ok));
  }

  // A link that no program can open (no browser, no mail program) says so over the dialog and
  // gives the address to use by hand; the dialog stays as it was. One that opens says nothing.
  void failedLinkSaysWhereItGoes_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("web site") << "1000"
                              << "No web browser was found to open this address.\n"
                                 "The address: https://www.example.org/velmora";
    QTest::newRow("support") << "1003"
                             << "No mail program was found to write to this address.\n"
                                "The address: help@example.org";
  }
  void failedLinkSaysWhereItGoes() {
    QFETCH(QString, id);
    QFETCH(QString, text);
    Open();
    QTest::mouseClick(Control<LinkButton>(dlg_.get(), qPrintable(id)), Qt::LeftButton);
    QVERIFY(prompts_.Requests().empty());
    openerSucceeds_ = false;
    QTest::mouseClick(Control<LinkButton>(dlg_.get(), qPrintable(id)), Qt::LeftButton);
    QCOMPARE(opened_.size(), std::size_t{2});
    const auto requests = prompts_.Requests();
    QCOMPARE(requests.size(), std::size_t{1});
    QCOMPARE(requests[0].text, text);
    QCOMPARE(requests[0].owner, static_cast<QWidget*>(dlg_.get()));
    QCOMPARE(requests[0].icon, velmora::ui::PromptIcon::Warning);
    QVERIFY(dlg_->isVisible());
    QCOMPARE(dlg_->result(), 0);
  }

  // Enter and Escape do nothing, wherever the focus is.
  void enterAndEscapeDoNothing_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on OK") << "1" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on OK") << "1" << int(Qt::Key_Enter);
    QTest::newRow("Escape on OK") << "1" << int(Qt::Key_Escape);
    QTest::newRow("Enter on a link") << "1000" << int(Qt::Key_Return);
    QTest::newRow("Escape on a link") << "1010" << int(Qt::Key_Escape);
  }
  void enterAndEscapeDoNothing() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    Open();
    QSignalSpy finished(dlg_.get(), &QDialog::finished);
    QWidget* w = Control<QWidget>(dlg_.get(), qPrintable(focus));
    w->setFocus();
    QTest::keyClick(w, Qt::Key(key));
    QVERIFY(dlg_->isVisible());
    QCOMPARE(finished.count(), 0);
    QVERIFY(opened_.empty());
  }

  // OK closes with the OK result; the close box and Alt+F4 (the window system's close request)
  // close with the cancel result; Space on the focused OK presses it.
  void closingPaths_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK clicked") << "click" << int(QDialog::Accepted);
    QTest::newRow("Space on OK") << "space" << int(QDialog::Accepted);
    QTest::newRow("close box / Alt+F4") << "close" << int(QDialog::Rejected);
  }
  void closingPaths() {
    QFETCH(QString, how);
    QFETCH(int, result);
    Open();
    QSignalSpy finished(dlg_.get(), &QDialog::finished);
    auto* ok = Control<QPushButton>(dlg_.get(), "1");
    if (how == "click") QTest::mouseClick(ok, Qt::LeftButton);
    if (how == "space") QTest::keyClick(ok, Qt::Key_Space);
    if (how == "close") dlg_->windowHandle()->close();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), result);
    QVERIFY(!dlg_->isVisible());
  }

  void dragByBanner() {
    Open();
    auto* drag = dlg_->findChild<velmora::ui::CaptionDrag*>();
    QVERIFY(drag);
    QSignalSpy started(drag, &velmora::ui::CaptionDrag::moveStarted);
    QTest::mousePress(Control<QLabel>(dlg_.get(), "velmoraBanner"), Qt::LeftButton, {}, QPoint(50, 40));
    QTest::mouseRelease(Control<QLabel>(dlg_.get(), "velmoraBanner"), Qt::LeftButton, {}, QPoint(50, 40));
    QCOMPARE(started.count(), 1);
    QTest::mousePress(Control<QPushButton>(dlg_.get(), "1"), Qt::LeftButton);
    QTest::mouseRelease(Control<QPushButton>(dlg_.get(), "1"), Qt::LeftButton);
    QCOMPARE(started.count(), 1);
  }
};

QTEST_MAIN(AboutDlgTest)
#include "about_dlg_test.moc"
