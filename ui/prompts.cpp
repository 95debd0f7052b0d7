#include "ui/prompts.h"

#include "ui/app_look.h"
#include "ui/over_owner.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QVariant>

namespace velmora::ui {

namespace {
constexpr const char* kDismissed = "velmoraDismissed";

QMessageBox::Icon ToQt(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Question: return QMessageBox::Question;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Critical: return QMessageBox::Critical;
  }
  return QMessageBox::Information;
}
} // namespace

PromptResult MessageBoxPrompts::Ask(const PromptRequest& request) {
  // Centred over the page that asks, whatever size the text gives the box.
  OverOwner<QMessageBox> box(ToQt(request.icon), request.caption, request.text,
                             QMessageBox::NoButton, request.owner);
  if (request.buttons == PromptButtons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  QCheckBox* check = nullptr;
  if (request.offerDoNotShowAgain) {
    check = new QCheckBox(QStringLiteral("Do not show again"), &box);
    box.setCheckBox(check);
  }
  if (request.styled) ApplyDialogLook(&box);
  open_.push_back(&box);
  const int pressed = box.exec();
  std::erase(open_, &box);
  PromptResult result;
  result.dismissed = box.property(kDismissed).toBool();
  if (request.buttons == PromptButtons::YesNo)
    result.answer = pressed == QMessageBox::Yes ? PromptAnswer::Yes : PromptAnswer::No;
  result.doNotShowAgain = check && check->isChecked();
  return result;
}

void MessageBoxPrompts::DismissOpen() {
  for (QWidget* widget : open_) {
    auto* box = static_cast<QMessageBox*>(widget);
    box->setProperty(kDismissed, true);
    box->done(QMessageBox::No);  // read as No by a question, as Ok by a notice
  }
}

PromptResult ScriptedPrompts::Ask(const PromptRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (!answers_.empty()) {
    PromptResult r = answers_.front();
    answers_.pop_front();
    return r;
  }
  PromptResult r;
  r.answer = request.buttons == PromptButtons::YesNo ? PromptAnswer::No : PromptAnswer::Ok;
  return r;
}

void ScriptedPrompts::QueueAnswer(PromptAnswer answer, bool doNotShowAgain) {
  std::lock_guard lock(mutex_);
  answers_.push_back(PromptResult{answer, doNotShowAgain});
}

std::vector<PromptRequest> ScriptedPrompts::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<QString> ScriptedPrompts::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<QString> out;
  for (const auto& r : requests_) out.push_back(r.text);
  return out;
}

void ScriptedPrompts::Clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  answers_.clear();
}

bool ConfirmCloseApplication(Prompts& prompts, QWidget* owner) {
  PromptRequest question;
  question.owner = owner;
  question.text = QStringLiteral("Do you want to close the application?");
  question.caption = kAppTitle;
  question.icon = PromptIcon::Question;
  question.buttons = PromptButtons::YesNo;
  return prompts.Ask(question).answer == PromptAnswer::Yes;
}

} // namespace velmora::ui
