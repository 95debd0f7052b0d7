#pragma once
// A one-line text that cuts off what does not fit and ends it with an ellipsis.
#include <QLabel>

namespace velmora::optionspage {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  void SetFullText(const QString& text);
  QString FullText() const { return full_; }

  // The line takes the width its layout gives it, whatever its text: a long path is cut, it never
  // widens the page. Its height is that of a line of text.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Refresh();
  QString full_;
};

} // namespace velmora::optionspage
