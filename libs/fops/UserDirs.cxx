#include "fops/UserDirs.h"

#include <stdlib.h>
#include <string.h>

#include "os/SystemInfo.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"
#include "rdr/Exception.h"
#include "rdr/FileInStream.h"

namespace fops {

namespace {

const char* homeOrThrow() {
  const char* home = getenv("HOME");
  if (!home || !*home || !plat::isDirectory(home)) throw plat::Exception("HOME dir not found");
  return home;
}

std::string joinHome(const char* home, const char* name) {
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + name;
}

template <typename Primary, typename Fallback>
std::string firstOf(Primary primary, const char* subdir, Fallback fallback) {
  try {
    return primary();
  } catch (plat::Exception&) {
  }
  try {
    return homeSubdir(subdir);
  } catch (plat::Exception&) {
  }
  return fallback();
}

}  // namespace

std::string homeDir() {
  return homeOrThrow();
}

std::string homeSubdir(const char* name) {
  std::string path = joinHome(homeOrThrow(), name);
  if (!plat::isDirectory(path.c_str())) throw plat::Exception("Subdir of HOME not found");
  return path;
}

std::string getUserDirs(const char* key) {
  plat::DString fileName;
  plat::expandEnvVars(fileName, "$HOME/.config/user-dirs.dirs", nullptr, true);
  rdr::FileInStream in(fileName.str(), 0);
  plat::DString line;
  for (;;) {
    // The end of the file raises rdr::EndOfStream: nothing matched.
    const char* value = os::readConfigLine(in, line);
    if (!value || strcmp(line.str(), key) != 0 || !plat::isValidUtf8(value)) continue;
    plat::DString expanded;
    plat::expandEnvVars(expanded, value, nullptr, true);
    if (plat::isDirectory(expanded.str())) return expanded.str();
  }
}

std::string desktopDir() {
  return firstOf([] { return getUserDirs("XDG_DESKTOP_DIR"); }, "Desktop",
                 [] { return homeDir(); });
}

std::string documentsDir() {
  return firstOf([] { return getUserDirs("XDG_DOCUMENTS_DIR"); }, "Documents",
                 [] { return desktopDir(); });
}

std::string downloadsDir() {
  return firstOf([] { return getUserDirs("XDG_DOWNLOAD_DIR"); }, "Downloads",
                 [] { return documentsDir(); });
}

std::string videosDir() {
  return firstOf([] { return getUserDirs("XDG_VIDEOS_DIR"); }, "Videos",
                 [] { return documentsDir(); });
}

}  // namespace fops
