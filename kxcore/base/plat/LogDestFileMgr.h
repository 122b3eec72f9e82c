#pragma once

// Drives the "file" log destination: chooses its path from LogDir and
// LogFile when enabled and on every change of either while enabled.

#include <string>

namespace plat {

class LogDestFile;

class LogDestFileMgr {
 public:
  // Creates the "file" destination and this manager on the first call;
  // enable true enables it (later calls with false change nothing).
  static LogDestFileMgr& instance(const char* programName, bool enable);

  // Enabling chooses the file at once; disabling closes it. An unknown
  // environment variable in LogDir or LogFile raises plat::Exception.
  void apply(bool enable);
  bool isEnabled() const { return enabled_; }
  LogDestFile& dest() { return dest_; }

  // The path for these LogDir and LogFile texts: both expanded (strictly)
  // from the environment; an absolute file name is the path, else it is
  // joined to the directory with one '/'.
  static std::string computePath(const std::string& dir, const std::string& file);

 private:
  explicit LogDestFileMgr(const char* programName);
  static void settingChanged(void* self);
  void choose();

  LogDestFile& dest_;  // lives as long as the process
  bool enabled_ = false;
};

}  // namespace plat
