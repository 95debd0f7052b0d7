#include "ui/desktop_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace velmora::ui {

namespace {

// XDG_DESKTOP_DIR from user-dirs.dirs, "$HOME" expanded; empty when the file does not set it. The
// file is a shell fragment whose lines have the form XDG_xxx_DIR="$HOME/yyy" or "/yyy"; a value of
// "$HOME/" alone means the home folder itself.
QString DesktopFromUserDirs(const QString& home) {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config)) config = home + QStringLiteral("/.config");
  QFile file(config + QStringLiteral("/user-dirs.dirs"));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  static const QRegularExpression line(
      QStringLiteral(R"re(^\s*XDG_DESKTOP_DIR\s*=\s*"((?:[^"\\]|\\.)*)"\s*$)re"));
  QString value;
  while (!file.atEnd()) {
    const QString text = QString::fromUtf8(file.readLine()).trimmed();
    if (const QRegularExpressionMatch m = line.match(text); m.hasMatch()) value = m.captured(1);
  }
  if (value.isEmpty()) return {};
  value.replace(QRegularExpression(QStringLiteral(R"(\\(.))")), QStringLiteral("\\1"));
  if (value.startsWith(QLatin1String("$HOME")))
    value = home + value.mid(5);
  else if (!value.startsWith(QLatin1Char('/')))
    return {};
  return QDir::cleanPath(value);
}

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

} // namespace

QString DesktopFolder() {
  const QString home = QDir::homePath();
  if (const QString desktop = DesktopFromUserDirs(home); IsFolder(desktop)) return desktop;
  if (const QString desktop = home + QStringLiteral("/Desktop"); IsFolder(desktop)) return desktop;
  return home;
}

} // namespace velmora::ui
