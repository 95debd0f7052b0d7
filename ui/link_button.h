#pragma once
// A link button: its text drawn on one line, always underlined, in the link colour (another colour
// while the pointer is over it), with the hand cursor and no face or frame; a tab stop whose focus
// shows as a dotted frame around it. A click
// opens the prefix followed by the target (or the text, when the target is empty) with the default
// handler; what a link that cannot be opened does is the opener's to say.
#include <QAbstractButton>
#include <QUrl>
#include <functional>

namespace velmora::ui {

class LinkButton : public QAbstractButton {
  Q_OBJECT
 public:
  // Opens an address; returns whether it could. The About dialog hands in the application's seam.
  using Opener = std::function<bool(const QUrl&)>;

  LinkButton(const QString& text, Opener opener, QWidget* parent = nullptr);

  void SetPrefix(const QString& prefix) { prefix_ = prefix; }
  void SetTarget(const QString& target) { target_ = target; }
  // The address a click opens: prefix + target, or prefix + text when the target is empty.
  QString Address() const;
  // Resizes the button to its text in its underlined font plus 3 pixels on every side, keeping its
  // top-left corner.
  void SizeToContent();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Open();
  QFont UnderlinedFont() const;

  Opener opener_;
  QString prefix_;
  QString target_;
  bool hover_ = false;
};

} // namespace velmora::ui
