#include "ui/desktop_open.h"

#include <QCursor>
#include <QGuiApplication>

#include "ui/prompts.h"

namespace velmora::ui {

QString HandTarget(const QUrl& url) {
  if (url.isLocalFile()) return url.toLocalFile();
  if (url.scheme() == QLatin1String("mailto")) return url.path();
  return url.toString();
}

QString CannotOpenText(const QUrl& url) {
  const QString target = HandTarget(url);
  if (url.isLocalFile())
    return QStringLiteral("The help page could not be opened: no web browser was found to show "
                          "it.\nOpen it in a browser: ") +
           target;
  if (url.scheme() == QLatin1String("mailto"))
    return QStringLiteral("No mail program was found to write to this address.\nThe address: ") +
           target;
  return QStringLiteral("No web browser was found to open this address.\nThe address: ") + target;
}

bool OpenOrSayWhere(const UrlOpener& open, Prompts& prompts, QWidget* owner, const QUrl& url) {
  // The wait cursor while the handler starts; not over the box that may follow.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const bool opened = open && open(url);
  QGuiApplication::restoreOverrideCursor();
  if (opened) return true;
  PromptRequest request;
  request.owner = owner;
  request.text = CannotOpenText(url);
  request.caption = kAppTitle;
  request.icon = PromptIcon::Warning;
  prompts.Ask(request);
  return false;
}

} // namespace velmora::ui
