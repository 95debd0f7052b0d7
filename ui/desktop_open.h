#pragma once
// Opening a document or an address with the desktop's handler, and saying so when that fails.
// Without a browser (or without xdg-open, as on a minimal system) the handler cannot open the help
// page or a link; the user is then told where the page or address is, to open it another way.
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace velmora::ui {

class Prompts;

using UrlOpener = std::function<bool(const QUrl&)>;

// What a user types or pastes to reach `url` by hand: a local file's path, a mailto address
// without its scheme, any other address whole.
QString HandTarget(const QUrl& url);

// The box shown when `url` could not be opened.
QString CannotOpenText(const QUrl& url);

// Opens `url` with `open`; when that fails, a box over `owner` says so and gives the path or
// address. Returns whether it was opened.
bool OpenOrSayWhere(const UrlOpener& open, Prompts& prompts, QWidget* owner, const QUrl& url);

} // namespace velmora::ui
