#pragma once
// Dialogs that open centred over the window of their owner (the page that shows them), kept on
// the owner's screen. A message box learns its size only as it is shown, so the place is set once
// the box has sized itself and before it reaches the screen.
#include <QShowEvent>
#include <QWidget>

namespace velmora::ui {

// Moves the window `dialog` so that its centre is the centre of `owner`'s window, within the
// available area of that window's screen. Nothing happens without an owner.
void CentreOverOwner(QWidget* dialog, const QWidget* owner);

template <typename Dialog>
class OverOwner : public Dialog {
 public:
  using Dialog::Dialog;

 protected:
  void showEvent(QShowEvent* event) override {
    Dialog::showEvent(event);
    CentreOverOwner(this, this->parentWidget());
  }
};

} // namespace velmora::ui
