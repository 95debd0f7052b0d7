#pragma once
// What the add and search workers use of page 1, and how they reach it: every change to a control
// runs on the interface thread while the worker waits, as a synchronous window message would.
#include <QObject>
#include <QString>
#include <atomic>

#include "ui/ui_thread.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace velmora::conversion {
class RunLog;
}
namespace velmora::optionspage {
class ElidedLabel;
}
namespace velmora::ui {
class Pickers;
class Prompts;
} // namespace velmora::ui

namespace velmora::sourcepage {

class SourceFileList;

inline const QString kHintAddFiles = QStringLiteral("Add files to continue the process.");
inline const QString kHintWait = QStringLiteral("Please wait while process is running.");
inline const QString kHintNext = QStringLiteral("Click next to continue the process.");

// "Total number of files: [n]".
QString TotalFilesText(int count);
// Writes `text` as one whole line of the run log.
void LogLine(conversion::RunLog& log, const QString& text);

struct SourcePageParts {
  QWidget* page = nullptr;
  SourceFileList* files = nullptr;            // list 1026 and its index
  optionspage::ElidedLabel* status = nullptr; // 1037
  QLabel* hint = nullptr;                     // 1050
  QProgressBar* bar = nullptr;                // 1032
  QPushButton* stop = nullptr;                // 1051
  QTimer* searchTimer = nullptr;              // 1000
};

// What a worker shares with the rest of the program.
struct WorkerEnvironment {
  std::atomic<int>* busy = nullptr; // the application's busy flag
  conversion::RunLog* log = nullptr;
  ui::Prompts* prompts = nullptr;   // asked on the interface thread
  ui::Pickers* pickers = nullptr;   // opened on the interface thread
};

using velmora::ui::OnUiThread;

// End of an add or a search (interface thread): Stop and the bar hidden, the busy flag cleared,
// then the totals: with rows, the status line and the log get "Total number of files: [n]" and the
// hint says to go on; without, the status line is cleared and the hint asks for files.
void EndWork(const SourcePageParts& page, const WorkerEnvironment& env);

} // namespace velmora::sourcepage
