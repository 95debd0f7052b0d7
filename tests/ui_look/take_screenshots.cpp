// velmora-look-screenshots: renders the program's windows into PNG files, for people to look at.
// Page 1 (rows from Add files and Search files, the list focused), page 2 idle, page 2 hovered
// (Convert files and the title-bar close button), page 2 running a conversion over an in-memory
// store service, the About dialog (plain, and with a link focused), and a sheet of every picture.
// Usage (under a display, e.g. xvfb-run): velmora-look-screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>

#include "app/application.h"
#include "optionspage/velmora_des_path_dlg.h"
#include "res/pictures.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "tests/conversion/fake_store_service.h"
#include "ui/app_look.h"
#include "ui/pickers.h"
#include "ui/velmora_about_dlg.h"

namespace {

QDir g_out;

void Save(QWidget* w, const char* name) {
  QApplication::processEvents();
  const QString path = g_out.filePath(QLatin1String(name));
  if (!w->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
  else std::printf("%s\n", qPrintable(path));
}

void ShowAndWait(QWidget* w) {
  w->show();
  if (!QTest::qWaitForWindowExposed(w)) std::fprintf(stderr, "window not exposed\n");
  QTest::qWait(50);
}

// Every numbered picture on a dark sheet, four times enlarged, with its number under it.
void PictureSheet() {
  const QList<int> numbers = {180, 181, 176, 177, 132, 133, 183, 182, 154, 156, 151, 152, 163, 164,
                              136, 137, 143, 144, 185, 184, 161, 162, 149, 150, 190};
  const int cell = 120;
  QImage sheet(cell * 7, cell * 4 + 80 + 85 + 20, QImage::Format_RGB32);
  sheet.fill(QColor(0x2d, 0x2d, 0x2d));
  QPainter p(&sheet);
  p.setPen(Qt::white);
  int i = 0;
  for (int n : numbers) {
    const QPixmap pic = n == 190 ? velmora::res::PictureWithTransparentColor(190, Qt::black)
                                 : velmora::res::Picture(n);
    const QRect box((i % 7) * cell, (i / 7) * cell, cell, cell);
    const QSize big = pic.size() * 4;
    p.drawPixmap(QRect(box.center() - QPoint(big.width() / 2, big.height() / 2 + 8), big), pic);
    p.drawText(box.adjusted(0, 0, 0, -4), Qt::AlignHCenter | Qt::AlignBottom, QString::number(n));
    ++i;
  }
  p.drawPixmap(0, cell * 4, velmora::res::Picture(129));
  p.drawPixmap(0, cell * 4 + 80 + 10, velmora::res::Picture(202));
  p.end();
  sheet.save(g_out.filePath(QStringLiteral("pictures.png")));
  std::printf("%s\n", qPrintable(g_out.filePath(QStringLiteral("pictures.png"))));
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-look-screenshots <output folder>\n");
    return 2;
  }
  g_out = QDir(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(g_out.path());
  QTemporaryDir scratch; // the run log and the conversion's output go here
  velmora::ui::ApplyAppLook();
  velmora::ui::ScriptedPrompts prompts; // no message box may stop the pictures
  theApp.SetPrompts(&prompts);
  theApp.SetProgramFolder(scratch.path());

  PictureSheet();

  // Page 1 with rows from both commands: one file through Add files, a folder through Search
  // files (scripted pickers), the list holding the keyboard focus.
  CVelmoraSrcFilesDlg page1(theApp);
  velmora::ui::ScriptedPickers pickers;
  page1.SetPickers(&pickers);
  ShowAndWait(&page1);
  {
    const QString mail = scratch.path() + QStringLiteral("/Mail");
    for (const char* name : {"Projects/Kickoff_meeting.msg", "Suppliers/Budget 2026.msg",
                             "Suppliers/Order_1182_confirmed.msg"}) {
      const QString path = mail + QLatin1Char('/') + QString::fromUtf8(name);
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile(path).open(QIODevice::WriteOnly);
    }
    auto runWorker = [&](void (CVelmoraSrcFilesDlg::*command)()) {
      QSignalSpy finished(&page1, &CVelmoraSrcFilesDlg::workerFinished);
      (page1.*command)();
      if (!finished.wait(20000)) std::fprintf(stderr, "a page 1 worker did not finish\n");
    };
    pickers.QueueFiles(QStringList{mail + QStringLiteral("/Projects/Kickoff_meeting.msg")});
    runWorker(&CVelmoraSrcFilesDlg::OnAddFiles);
    pickers.QueueFolder(mail + QStringLiteral("/Suppliers"));
    runWorker(&CVelmoraSrcFilesDlg::OnSearchFiles);
    page1.activateWindow();
    if (!QTest::qWaitForWindowActive(&page1)) std::fprintf(stderr, "page 1 not active\n");
    if (QTreeWidget* list = theApp.GetFileListCtrl()) list->setFocus(Qt::TabFocusReason);
  }
  Save(&page1, "page1.png");

  // Page 2 idle, then with the pointer on Convert files and on the title-bar close button.
  CVelmoraDesPathDlg page2(theApp, nullptr);
  ShowAndWait(&page2);
  page2.findChild<QLineEdit*>(QStringLiteral("1048"))->setText(scratch.path());
  Save(&page2, "page2-idle.png");
  QTest::mouseMove(page2.findChild<QPushButton*>(QStringLiteral("1062")));
  QTest::mouseMove(page2.findChild<QToolButton*>(QStringLiteral("1024")));
  QTest::mouseMove(page2.findChild<QPushButton*>(QStringLiteral("1062")));
  QTest::qWait(50);
  Save(&page2, "page2-hover-convert.png");
  QTest::mouseMove(page2.findChild<QToolButton*>(QStringLiteral("1024")));
  QTest::qWait(50);
  Save(&page2, "page2-hover-close.png");
  QTest::mouseMove(&page2, QPoint(300, 40));

  // Page 2 running: the in-memory service takes the picture while the third file is saved.
  {
    velmora::testing::FakeWorld world;
    velmora::testing::FakeServiceRegistration service(world, "Velmora.Screenshots.Service");
    page2.SetSessionProgId(service.progId());
    bool taken = false;
    int saves = 0;
    world.onSave = [&](const std::u16string&) {
      // The third of three files: the bar and the status line show the first two done.
      if (taken || ++saves < 3) return;
      taken = true;
      QMetaObject::invokeMethod(&page2, [&] { Save(&page2, "page2-running.png"); },
                                Qt::BlockingQueuedConnection);
    };
    QEventLoop loop;
    QObject::connect(&page2, &CVelmoraDesPathDlg::conversionFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    page2.OnConvertFiles();
    if (page2.IsRunActive()) loop.exec();
    if (!taken) std::fprintf(stderr, "the run never saved a third file\n");
  }

  // About.
  CVelmoraAboutDlg about(velmora::ui::LoadAboutSettings(QStringLiteral(VELMORA_SOURCE_DIR "/res/about")),
                         [](const QUrl&) { return true; }, theApp.Prompts());
  ShowAndWait(&about);
  Save(&about, "about.png");
  about.activateWindow();
  if (!QTest::qWaitForWindowActive(&about)) std::fprintf(stderr, "About not active\n");
  about.findChild<QWidget*>(QStringLiteral("1000"))->setFocus(Qt::TabFocusReason);
  Save(&about, "about-focus-link.png");
  QTest::mouseMove(about.findChild<QWidget*>(QStringLiteral("1003")));
  QTest::qWait(50);
  Save(&about, "about-hover-support.png");

  theApp.SetPrompts(nullptr);
  return 0;
}
