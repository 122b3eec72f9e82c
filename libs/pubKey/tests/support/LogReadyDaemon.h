#pragma once

// A child process in dir with its output in log; ready once the log holds
// readyText. (A probing connection would hold up `openssl ocsp`, which
// serves one connection at a time.) Killed with the object.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pubkeytest {

class LogReadyDaemon {
 public:
  LogReadyDaemon(const std::string& dir, const std::string& log, std::vector<std::string> argv,
                 const char* readyText) {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> args;
      for (auto& a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (logText(log).find(readyText) != std::string::npos) {
        ready_ = true;
        break;
      }
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(20000);
    }
  }
  ~LogReadyDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LogReadyDaemon(const LogReadyDaemon&) = delete;
  LogReadyDaemon& operator=(const LogReadyDaemon&) = delete;

  bool ready() const { return ready_; }

 private:
  static std::string logText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace pubkeytest
