#pragma once

// Small helpers the program's end-to-end tests share.

#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace programtest {

// The whole file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A loopback TCP port that was free a moment ago; -1 when none was found.
inline int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (bind(fd, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The children of pid whose program name is comm.
inline std::vector<pid_t> childrenNamed(pid_t pid, const std::string& comm) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t child = atoi(e->d_name);
    if (child <= 0) continue;
    const std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == pid && state != 'Z' && stat.substr(open + 1, close - open - 1) == comm)
      out.push_back(child);
  }
  closedir(proc);
  return out;
}

// The indented lines of the README section's first block, the build step
// left out; empty when there is no such section.
inline std::string readmeBlock(const std::string& readme, const std::string& heading) {
  const size_t section = readme.find(heading);
  if (section == std::string::npos) return "";
  std::istringstream lines(readme.substr(section));
  std::string line, script;
  bool inBlock = false;
  while (std::getline(lines, line)) {
    const bool code = line.rfind("    ", 0) == 0;
    if (!code && inBlock && !line.empty()) break;
    if (!code) continue;
    inBlock = true;
    if (line.find("scripts/build.sh") != std::string::npos) continue;
    script += line.substr(4) + "\n";
  }
  return script;
}

}  // namespace programtest
