#pragma once

// Debug copies of the printer and job files, kept in
// "<temporary folder>/zelprint_debug_<tag>" while _EnablePrintDebug is on.

#include <string>

namespace plat {
class LogSrc;
}

namespace print {

// The folder of the copies with tag ("addedprinter" or "job").
std::string debugCopyDir(const char* tag);

// Copies the file at path into the tag's folder (emptied first with
// clearFirst); a failure is logged on log, never raised. The folder lies in
// a place others can write: no link at its path is followed and no copy is
// made into a folder that is not the server user's own and private.
void saveDebugCopy(plat::LogSrc& log, const char* path, const char* tag, bool clearFirst);

// Every byte of from into a new file at to (truncated when it exists).
void copyFile(plat::LogSrc& log, const char* from, const char* to);

}  // namespace print
