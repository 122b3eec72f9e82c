#pragma once

// What /proc tells of a process: its parent, its ids, its command line and
// its environment. Everything read is bounded: a process may be anyone's,
// and the reader may be root.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kxutil {

// Limits of what is read from /proc.
inline constexpr size_t kProcMaxEntries = 1024;     // arguments, variables
inline constexpr size_t kProcMaxEntryBytes = 8191;  // one argument or NAME=value
inline constexpr size_t kProcMaxStatBytes = 4095;
inline constexpr size_t kProcMaxStatusLine = 256;

struct ProcessInfo {
  long pid = -1, ppid = -1;
  long euid = -1, uid = -1, egid = -1, gid = -1;
  std::vector<std::string> cmdline;
  std::map<std::string, std::string> env;

  bool valid() const {
    return pid >= 0 && ppid >= 0 && euid >= 0 && uid >= 0 && egid >= 0 && gid >= 0;
  }
};

// procDir: "/proc" or a tree laid out like it. Reads the status (parent and
// ids); the record stays invalid when it cannot be read.
ProcessInfo readProcessStatus(const std::string& procDir, long pid);
// The command line; an argument above kProcMaxEntryBytes reads as empty, so
// that the arguments keep their places.
void readProcessCmdline(const std::string& procDir, ProcessInfo& info);
// NAME=value entries; entries without a name or above the limits are left
// out.
void readProcessEnv(const std::string& procDir, ProcessInfo& info);
// The minor number of the process's controlling terminal when it is a
// virtual terminal (major 4), else 0.
int readProcessTty(const std::string& procDir, long pid);
// When the process started, in clock ticks since boot (the stat file's
// "starttime"); -1 when it cannot be read.
long long readProcessStartTicks(const std::string& procDir, long pid);
// The numbered entries of procDir, in directory order.
std::vector<long> listProcesses(const std::string& procDir);

}  // namespace kxutil
