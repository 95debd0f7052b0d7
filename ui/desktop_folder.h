#pragma once
// The user's desktop folder, where the folder picker of Search files starts, as the desktop's own
// tools find it (`xdg-user-dir DESKTOP`): XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// (~/.config when the variable is unset or not absolute), else ~/Desktop, each only when the folder
// exists; else the home folder.
//
// QStandardPaths::DesktopLocation answers ~/Desktop whether it exists or not, which would start the
// picker in a folder that is not there.
#include <QString>

namespace velmora::ui {

QString DesktopFolder();

} // namespace velmora::ui
