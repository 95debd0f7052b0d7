#pragma once
// Every message box and question of the program goes through Prompts, so tests can script the
// answers and read back exactly what the user would have been shown.
#include <QString>
#include <deque>
#include <mutex>
#include <vector>

class QWidget;

namespace velmora::ui {

enum class PromptIcon { Information, Question, Warning, Critical };
enum class PromptButtons { Ok, YesNo };
enum class PromptAnswer { Ok, Yes, No };

struct PromptRequest {
  QWidget* owner = nullptr; // the page that shows it (the box opens centred over it); null: none
  QString text;
  QString caption;
  PromptIcon icon = PromptIcon::Information;
  PromptButtons buttons = PromptButtons::Ok;
  bool offerDoNotShowAgain = false; // show a "Do not show again" check box
  bool styled = false;              // drawn in the dialogs' own look (ShowStyledMessageBox)
};

struct PromptResult {
  PromptAnswer answer = PromptAnswer::Ok;
  bool doNotShowAgain = false;
  bool dismissed = false;  // closed by DismissOpen, not by the user (answer: Ok, or No)
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows the prompt modally and returns the user's answer. Called on the interface thread only.
  virtual PromptResult Ask(const PromptRequest& request) = 0;
  // Closes every prompt still open, each answered No (or Ok) and marked dismissed: what a box
  // asked or said about a run that has ended is no longer true. Interface thread.
  virtual void DismissOpen() {}
};

// The real thing: a QMessageBox.
class MessageBoxPrompts : public Prompts {
 public:
  PromptResult Ask(const PromptRequest& request) override;
  void DismissOpen() override;

 private:
  std::vector<QWidget*> open_;  // the boxes being shown, innermost last
};

// For tests: records every request and answers from a queue (Ok / the default button when empty).
class ScriptedPrompts : public Prompts {
 public:
  PromptResult Ask(const PromptRequest& request) override;

  void QueueAnswer(PromptAnswer answer, bool doNotShowAgain = false);
  std::vector<PromptRequest> Requests() const;
  std::vector<QString> Texts() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<PromptResult> answers_;
  std::vector<PromptRequest> requests_;
};

// The caption every message of the program carries.
inline const QString kAppTitle = QStringLiteral("Velmora MSG to PST Converter v1.0");

// The question both pages ask before Close ends the program; true when it was answered Yes.
bool ConfirmCloseApplication(Prompts& prompts, QWidget* owner);

} // namespace velmora::ui
