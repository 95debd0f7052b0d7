#include "sourcepage/add_files_worker.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "conversion/run_log.h"
#include "optionspage/elided_label.h"
#include "sourcepage/source_file_list.h"
#include "sourcepage/source_path.h"
#include "ui/pickers.h"
#include "ui/prompts.h"

namespace velmora::sourcepage {

namespace {
// The worker tests this many paths for existence at a time; the interface thread then takes them
// in slices of at most this much time, so the page keeps answering (Stop, the bar) while a long
// add runs. Every slice ends with one relayout of the whole list, so slices must not be too thin.
constexpr std::size_t kBatchPaths = 2048;
constexpr qint64 kBatchMilliseconds = 50;
} // namespace

void AddFilesWorker::Run() {
  // No apartment to enter on this platform: the worker needs no per-thread set-up.
  ui::FilePickerRequest request;
  request.owner = page_.page;
  request.filter = kAddFilter;
  request.defaultSuffix = QStringLiteral("msg");
  request.initialName = QStringLiteral("*.msg");
  const std::optional<QStringList> chosen =
      OnUiThread(page_.page, [&] { return env_.pickers->PickFiles(request); });
  if (chosen) AddChosen(*chosen);
  OnUiThread(page_.page, [this] { EndWork(page_, env_); });
}

void AddFilesWorker::AddChosen(const QStringList& chosen) {
  const int count = static_cast<int>(chosen.size());
  OnUiThread(page_.page, [&] {
    page_.hint->setText(kHintWait);
    env_.busy->store(1);
    page_.stop->show();
    page_.bar->show();
    page_.bar->setRange(0, count);
    page_.bar->setValue(0);
  });

  std::vector<Chosen> batch;
  batch.reserve(kBatchPaths);
  for (int next = 0; next < count; next += static_cast<int>(batch.size())) {
    batch.clear();
    for (int i = next; i < count && batch.size() < kBatchPaths; ++i) {
      Chosen c;
      c.path = ReduceDoubledRootSeparator(chosen[i]);
      c.exists = QFileInfo::exists(c.path); // a plain existence test, nothing more
      batch.push_back(std::move(c));
    }
    std::size_t done = 0;
    bool going = true;
    while (going && done < batch.size())
      going = OnUiThread(page_.page, [&] { return AddBatch(batch, done, next); });
    if (!going) break;
  }
  OnUiThread(page_.page, [&] { page_.bar->setValue(count); });
}

bool AddFilesWorker::AddBatch(const std::vector<Chosen>& batch, std::size_t& done, int first) {
  QElapsedTimer clock;
  clock.start();
  while (done < batch.size()) {
    if (env_.busy->load() != 1) return false; // read before each path
    const Chosen& c = batch[done++];
    const int number = first + static_cast<int>(done); // this one included
    if (page_.files->Contains(c.path)) {
      if (!suppressDuplicateMessage_) {
        ui::PromptRequest request;
        request.owner = page_.page;
        request.text = c.path + kAlreadyListed;
        request.caption = ui::kAppTitle;
        request.offerDoNotShowAgain = true;
        if (env_.prompts->Ask(request).doNotShowAgain) suppressDuplicateMessage_ = true;
      }
    } else if (env_.busy->load() != 1) {
      return false;
    } else if (!c.exists) {
      ui::PromptRequest request;
      request.owner = page_.page;
      request.text = kNotValid;
      request.caption = ui::kAppTitle;
      env_.prompts->Ask(request);
    } else {
      page_.files->Append(c.path);
      LogLine(*env_.log, c.path);
      page_.status->SetFullText(c.path);
      page_.bar->setValue(number);
    }
    if (clock.elapsed() >= kBatchMilliseconds) break;
  }
  return true;
}

} // namespace velmora::sourcepage
