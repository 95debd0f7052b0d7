#pragma once
// The file and folder pickers go through Pickers, so tests can script what the user chooses (a list
// of paths, a folder, a cancel) and read back how each picker was asked for.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class QWidget;

namespace velmora::ui {

// An open-file picker that may return several files.
struct FilePickerRequest {
  QWidget* owner = nullptr; // the page that opens it: the picker opens centred over it
  QString filter;        // in Qt's form: "MSG File(s) (*.msg)"
  QString defaultSuffix; // "msg"
  QString initialName;   // "*.msg"
};

// A folder picker over the file system only.
struct FolderPickerRequest {
  QWidget* owner = nullptr; // the page that opens it: the picker opens centred over it
  QString title;
  QString startFolder;      // empty: the picker's own choice
};

class Pickers {
 public:
  virtual ~Pickers() = default;
  // The chosen full paths in the picker's order; nullopt when the user cancelled.
  // Called on the interface thread only.
  virtual std::optional<QStringList> PickFiles(const FilePickerRequest& request) = 0;
  // The chosen folder's file-system path (empty when the item has none); nullopt on cancel.
  virtual std::optional<QString> PickFolder(const FolderPickerRequest& request) = 0;
};

// The real thing: QFileDialog.
class FileDialogPickers : public Pickers {
 public:
  std::optional<QStringList> PickFiles(const FilePickerRequest& request) override;
  std::optional<QString> PickFolder(const FolderPickerRequest& request) override;
};

// For tests: answers from queues (cancel when a queue is empty) and records every request.
// A hook, when set, runs inside each pick, as if the user did something while the picker was open.
class ScriptedPickers : public Pickers {
 public:
  std::optional<QStringList> PickFiles(const FilePickerRequest& request) override;
  std::optional<QString> PickFolder(const FolderPickerRequest& request) override;

  void QueueFiles(std::optional<QStringList> files);
  void QueueFolder(std::optional<QString> folder);
  void SetHook(std::function<void()> hook);
  std::vector<FilePickerRequest> FileRequests() const;
  std::vector<FolderPickerRequest> FolderRequests() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<QStringList>> files_;
  std::deque<std::optional<QString>> folders_;
  std::vector<FilePickerRequest> fileRequests_;
  std::vector<FolderPickerRequest> folderRequests_;
  std::function<void()> hook_;
};

} // namespace velmora::ui
