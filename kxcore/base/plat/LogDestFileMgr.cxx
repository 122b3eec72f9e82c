#include "plat/LogDestFileMgr.h"

#include "plat/DString.h"
#include "plat/LogDestFile.h"
#include "plat/LogSettings.h"
#include "plat/textUtils.h"

namespace plat {

LogDestFileMgr& LogDestFileMgr::instance(const char* programName, bool enable) {
  // Never destroyed: static destructors of other units may still log.
  static LogDestFileMgr* mgr = new LogDestFileMgr(programName);
  if (enable) mgr->apply(true);
  return *mgr;
}

LogDestFileMgr::LogDestFileMgr(const char* programName)
    : dest_(*new LogDestFile("file", programName, nullptr)) {
  logDirParam().setListener(settingChanged, this);
  logFileParam().setListener(settingChanged, this);
}

void LogDestFileMgr::settingChanged(void* self) {
  LogDestFileMgr* mgr = static_cast<LogDestFileMgr*>(self);
  if (mgr->enabled_) mgr->choose();
}

void LogDestFileMgr::apply(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  if (enable) {
    choose();
  } else {
    dest_.setFileName(nullptr);
  }
}

void LogDestFileMgr::choose() {
  std::string path = computePath(logDirParam().value(), logFileParam().value());
  dest_.setFileName(path.c_str());
}

std::string LogDestFileMgr::computePath(const std::string& dir, const std::string& file) {
  DString expandedFile, expandedDir;
  expandEnvVars(expandedFile, file.c_str(), nullptr, true, true);
  expandEnvVars(expandedDir, dir.c_str(), nullptr, true, true);
  std::string f = expandedFile.str();
  if (!f.empty() && f[0] == '/') return f;
  std::string d = expandedDir.str();
  if (d.empty() || d.back() != '/') d += '/';
  return d + f;
}

}  // namespace plat
