#include "kxutil/ProcessInfo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sstream>

#include "plat/LogSrc.h"

namespace kxutil {

namespace {

plat::LogSrc infoLog("ProcessInfo");
plat::LogSrc enumLog("ProcessEnumerator");

std::string procPath(const std::string& procDir, long pid, const char* name) {
  return procDir + "/" + std::to_string(pid) + "/" + name;
}

// Reads at most limit bytes; false (logged) when the file cannot be read.
bool readBounded(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    infoLog.debug("Unable to open %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  char buf[4096];
  bool ok = true;
  while (out.size() < limit) {
    size_t want = std::min(sizeof(buf), limit - out.size());
    ssize_t n = read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      infoLog.debug("Error reading %s: %s", path.c_str(), strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return ok;
}

// A whole decimal number followed by blank space or the end.
bool parseId(const char*& p, long& out) {
  while (*p == ' ' || *p == '\t')
    p++;
  if (*p < '0' || *p > '9') return false;
  char* end;
  errno = 0;
  long v = strtol(p, &end, 10);
  if (errno || (*end && *end != ' ' && *end != '\t' && *end != '\n')) return false;
  p = end;
  out = v;
  return true;
}

// NUL-separated entries, at most kProcMaxEntries.
template <typename Fn>
void forEachEntry(const std::string& bytes, Fn fn) {
  size_t start = 0, count = 0;
  while (start < bytes.size() && count < kProcMaxEntries) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    fn(std::string_view(bytes).substr(start, end - start));
    count++;
    start = end + 1;
  }
}

// Both files hold at most this many entries of at most this size, with
// their separators.
constexpr size_t kMaxEntriesBytes = kProcMaxEntries * (kProcMaxEntryBytes + 1);

}  // namespace

ProcessInfo readProcessStatus(const std::string& procDir, long pid) {
  ProcessInfo info;
  std::string path = procPath(procDir, pid, "status");
  FILE* f = fopen(path.c_str(), "re");
  if (!f) {
    infoLog.debug("Unable to open %s: %s", path.c_str(), strerror(errno));
    return info;
  }
  ProcessInfo read;
  read.pid = pid;
  char line[kProcMaxStatusLine];
  bool haveUid = false, haveGid = false;
  while (fgets(line, sizeof(line), f)) {
    const char* p = line;
    if (strncmp(p, "PPid:", 5) == 0) {
      p += 5;
      parseId(p, read.ppid);
    } else if (strncmp(p, "Uid:", 4) == 0) {
      p += 4;
      haveUid = parseId(p, read.uid) && parseId(p, read.euid);
    } else if (strncmp(p, "Gid:", 4) == 0) {
      p += 4;
      haveGid = parseId(p, read.gid) && parseId(p, read.egid);
      break;
    }
  }
  fclose(f);
  if (haveUid && haveGid) info = read;
  return info;
}

void readProcessCmdline(const std::string& procDir, ProcessInfo& info) {
  info.cmdline.clear();
  std::string bytes;
  if (!info.valid() ||
      !readBounded(procPath(procDir, info.pid, "cmdline"), kMaxEntriesBytes, bytes))
    return;
  if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (bytes.empty()) return;
  forEachEntry(bytes, [&](std::string_view arg) {
    info.cmdline.emplace_back(arg.size() > kProcMaxEntryBytes ? std::string_view() : arg);
  });
}

void readProcessEnv(const std::string& procDir, ProcessInfo& info) {
  info.env.clear();
  std::string bytes;
  if (!info.valid() ||
      !readBounded(procPath(procDir, info.pid, "environ"), kMaxEntriesBytes, bytes))
    return;
  forEachEntry(bytes, [&](std::string_view entry) {
    size_t eq = entry.find('=');
    if (entry.size() > kProcMaxEntryBytes || eq == std::string_view::npos || eq == 0) return;
    info.env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  });
}

int readProcessTty(const std::string& procDir, long pid) {
  std::string bytes;
  if (!readBounded(procPath(procDir, pid, "stat"), kProcMaxStatBytes, bytes)) return 0;
  // The command name in parentheses may hold blanks and parentheses; the
  // fields go on after the last ')'.
  size_t close = bytes.rfind(')');
  if (close == std::string::npos) return 0;
  char state;
  int ppid, pgrp, session, tty;
  if (sscanf(bytes.c_str() + close + 1, " %c %d %d %d %d", &state, &ppid, &pgrp, &session, &tty) !=
      5)
    return 0;
  return ((tty >> 8) & 0xff) == 4 ? (tty & 0xff) : 0;
}

long long readProcessStartTicks(const std::string& procDir, long pid) {
  std::string bytes;
  if (!readBounded(procPath(procDir, pid, "stat"), kProcMaxStatBytes, bytes)) return -1;
  const size_t close = bytes.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state (field 3) up to starttime (field 22).
  std::istringstream fields(bytes.substr(close + 1));
  std::string field;
  for (int n = 3; n < 22; n++)
    if (!(fields >> field)) return -1;
  long long ticks = -1;
  if (!(fields >> ticks) || ticks < 0) return -1;
  return ticks;
}

std::vector<long> listProcesses(const std::string& procDir) {
  std::vector<long> pids;
  DIR* dir = opendir(procDir.c_str());
  if (!dir) {
    enumLog.error("opendir(%s): %s", procDir.c_str(), strerror(errno));
    return pids;
  }
  while (struct dirent* e = readdir(dir)) {
    const char* p = e->d_name;
    if (!*p) continue;
    bool digits = true;
    for (const char* q = p; *q; q++)
      if (*q < '0' || *q > '9') digits = false;
    if (digits && strlen(p) < 12) pids.push_back(atol(p));
  }
  closedir(dir);
  return pids;
}

}  // namespace kxutil
