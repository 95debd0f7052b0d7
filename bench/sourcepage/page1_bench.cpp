// Page 1 with a hundred thousand files: one Add files of 100,000 chosen names onto an empty list,
// then Search files over a tree of 100,000 more onto that list of 100,000. The files are generated
// (empty) in a temporary folder before timing starts; the picker is scripted, the page is shown on
// the offscreen platform and the workers run as in the program.
//
//   build/bin/sourcepage_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

#include "app/application.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/pickers.h"
#include "ui/prompts.h"

namespace {

constexpr int kFiles = 100000;

struct Corpus {
  QTemporaryDir dir;
  QStringList chosen;    // the names one Add files takes
  QString searchRoot;    // a tree of as many more
};

void MakeEmptyFile(const QString& path) {
  QFile file(path);
  file.open(QIODevice::WriteOnly);
}

// 100 folders of 1,000 files to choose from, and a tree of 10 x 10 folders of 1,000 files to search.
const Corpus& TheCorpus() {
  static const std::unique_ptr<Corpus> corpus = [] {
    auto c = std::make_unique<Corpus>();
    const QString root = c->dir.path();
    c->chosen.reserve(kFiles);
    for (int d = 0; d < kFiles / 1000; ++d) {
      const QString folder = QString("%1/chosen/%2").arg(root).arg(d, 3, 10, QChar('0'));
      QDir().mkpath(folder);
      for (int i = 0; i < 1000; ++i) {
        c->chosen << QString("%1/mail-%2.msg").arg(folder).arg(i, 4, 10, QChar('0'));
        MakeEmptyFile(c->chosen.back());
      }
    }
    c->searchRoot = root + "/tree";
    for (int a = 0; a < 10; ++a)
      for (int b = 0; b < 10; ++b) {
        const QString folder = QString("%1/%2/%3").arg(c->searchRoot).arg(a).arg(b);
        QDir().mkpath(folder);
        for (int i = 0; i < 1000; ++i) MakeEmptyFile(QString("%1/found-%2.MSG").arg(folder).arg(i));
      }
    return c;
  }();
  return *corpus;
}

class Page1 {
 public:
  Page1() {
    theApp.SetPrompts(&prompts_);
    theApp.SetProgramFolder(logDir_.path());
    page_ = std::make_unique<CVelmoraSrcFilesDlg>(theApp);
    page_->SetPickers(&pickers_);
    page_->show();
  }
  ~Page1() {
    page_.reset();
    theApp.SetPrompts(nullptr);
    theApp.SetProgramFolder(QString());
  }
  void Add(const QStringList& chosen) {
    pickers_.QueueFiles(chosen);
    Run(&CVelmoraSrcFilesDlg::OnAddFiles);
  }
  void Search(const QString& folder) {
    pickers_.QueueFolder(folder);
    Run(&CVelmoraSrcFilesDlg::OnSearchFiles);
  }
  int Rows() const { return theApp.GetFileListCtrl()->topLevelItemCount(); }
  std::size_t Messages() const { return prompts_.Texts().size(); }

 private:
  void Run(void (CVelmoraSrcFilesDlg::*command)()) {
    QEventLoop loop;
    QObject::connect(page_.get(), &CVelmoraSrcFilesDlg::workerFinished, &loop, &QEventLoop::quit);
    (page_.get()->*command)();
    loop.exec();
  }
  QTemporaryDir logDir_;
  velmora::ui::ScriptedPrompts prompts_;
  velmora::ui::ScriptedPickers pickers_;
  std::unique_ptr<CVelmoraSrcFilesDlg> page_;
};

void BM_AddFiles100k(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<Page1>();
    state.ResumeTiming();
    page->Add(corpus.chosen);
    state.PauseTiming();
    if (page->Rows() != kFiles || page->Messages() != 0) state.SkipWithError("not all added");
    page.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = kFiles;
}

void BM_SearchFiles100kOntoList100k(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<Page1>();
    page->Add(corpus.chosen);
    state.ResumeTiming();
    page->Search(corpus.searchRoot);
    state.PauseTiming();
    if (page->Rows() != 2 * kFiles) state.SkipWithError("not all found");
    page.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = kFiles;
}

BENCHMARK(BM_AddFiles100k)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SearchFiles100kOntoList100k)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheCorpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
