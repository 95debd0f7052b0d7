#include "ui/pickers.h"

#include <QFileDialog>

#include "ui/over_owner.h"

namespace velmora::ui {

std::optional<QStringList> FileDialogPickers::PickFiles(const FilePickerRequest& request) {
  OverOwner<QFileDialog> dialog(request.owner);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(request.filter);
  dialog.setDefaultSuffix(request.defaultSuffix);
  if (!request.initialName.isEmpty()) dialog.selectFile(request.initialName);
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.selectedFiles();
}

std::optional<QString> FileDialogPickers::PickFolder(const FolderPickerRequest& request) {
  OverOwner<QFileDialog> dialog(request.owner, request.title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (!request.startFolder.isEmpty()) dialog.setDirectory(request.startFolder);
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

std::optional<QStringList> ScriptedPickers::PickFiles(const FilePickerRequest& request) {
  std::function<void()> hook;
  std::optional<QStringList> answer;
  {
    std::lock_guard lock(mutex_);
    fileRequests_.push_back(request);
    hook = hook_;
    if (!files_.empty()) {
      answer = std::move(files_.front());
      files_.pop_front();
    }
  }
  if (hook) hook();
  return answer;
}

std::optional<QString> ScriptedPickers::PickFolder(const FolderPickerRequest& request) {
  std::function<void()> hook;
  std::optional<QString> answer;
  {
    std::lock_guard lock(mutex_);
    folderRequests_.push_back(request);
    hook = hook_;
    if (!folders_.empty()) {
      answer = std::move(folders_.front());
      folders_.pop_front();
    }
  }
  if (hook) hook();
  return answer;
}

void ScriptedPickers::QueueFiles(std::optional<QStringList> files) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(files));
}

void ScriptedPickers::QueueFolder(std::optional<QString> folder) {
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(folder));
}

void ScriptedPickers::SetHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FilePickerRequest> ScriptedPickers::FileRequests() const {
  std::lock_guard lock(mutex_);
  return fileRequests_;
}

std::vector<FolderPickerRequest> ScriptedPickers::FolderRequests() const {
  std::lock_guard lock(mutex_);
  return folderRequests_;
}

void ScriptedPickers::Clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
  folders_.clear();
  fileRequests_.clear();
  folderRequests_.clear();
  hook_ = nullptr;
}

} // namespace velmora::ui
