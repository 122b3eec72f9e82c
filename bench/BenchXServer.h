#pragma once

// Starts an X server for the display benchmarks: on a free display it picks
// itself (-displayfd), no TCP, its output discarded.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace bench {

// Runs program with -displayfd, -nolisten tcp and args, with the settings
// of env in its environment; as the account uid (group nogroup) when uid
// is not -1. The display it opened (":N"), or empty when it did not start
// within 20 s; *pid is its process (or -1).
inline std::string startXServer(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                pid_t* pid, uid_t uid = uid_t(-1)) {
  *pid = -1;
  int fds[2];
  if (pipe(fds) != 0) return "";
  *pid = fork();
  if (*pid == 0) {
    close(fds[0]);
    if (uid != uid_t(-1) && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(uid) != 0))
      _exit(126);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> all = {program, "-displayfd", std::to_string(fds[1]), "-nolisten",
                                    "tcp"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  pollfd p = {fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (text.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  if (text.empty()) return "";
  return ":" + text.substr(0, text.find('\n'));
}

}  // namespace bench
