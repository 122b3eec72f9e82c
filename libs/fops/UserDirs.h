#pragma once

#include <string>

namespace fops {

// The user's own folders, from the environment of the process (HOME and
// $HOME/.config/user-dirs.dirs). Each raises plat::Exception when nothing
// fits after its fallbacks.

// HOME, which must name a directory ("HOME dir not found").
std::string homeDir();
// HOME joined with name, which must name a directory ("Subdir of HOME not
// found").
std::string homeSubdir(const char* name);
// The value of key in the user-dirs file, expanded, when it names a
// directory; raises when the file has no such line.
std::string getUserDirs(const char* key);

// XDG_DESKTOP_DIR, else ~/Desktop, else HOME.
std::string desktopDir();
// XDG_DOCUMENTS_DIR, else ~/Documents, else the desktop.
std::string documentsDir();
// XDG_DOWNLOAD_DIR, else ~/Downloads, else the documents folder.
std::string downloadsDir();
// XDG_VIDEOS_DIR, else ~/Videos, else the documents folder.
std::string videosDir();

}  // namespace fops
