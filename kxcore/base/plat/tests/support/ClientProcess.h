#pragma once

// A real client program run by a test that goes on with its own event loop
// while the program runs: its standard input is given text, its standard
// output is collected as it comes, without blocking.
//
//   zeltest::ClientProcess c({"xclip", "-o"}, {{"DISPLAY", ":5"}});
//   while (!c.poll()) loop.processEvents(10);
//   EXPECT_EQ(c.out(), "text");

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace zeltest {

class ClientProcess {
 public:
  ClientProcess(std::vector<std::string> argv,
                const std::vector<std::pair<std::string, std::string>>& env,
                const std::string& input = "") {
    // A file rather than a pipe: the program reads it at its own pace.
    FILE* in = tmpfile();
    if (!in) return;
    if (!input.empty()) fwrite(input.data(), 1, input.size(), in);
    fflush(in);
    rewind(in);
    int fds[2];
    if (pipe(fds) != 0) {
      fclose(in);
      return;
    }
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
      dup2(fileno(in), 0);
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (std::string& a : argv)
        args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    fclose(in);
    close(fds[1]);
    out_fd_ = fds[0];
    fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  }
  ~ClientProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Takes in what the program wrote; true once it has exited and its
  // output is all read.
  bool poll() {
    if (pid_ <= 0) return true;
    bool eof = out_fd_ < 0;
    while (!eof) {
      char buf[65536];
      ssize_t n = read(out_fd_, buf, sizeof(buf));
      if (n > 0) {
        out_.append(buf, size_t(n));
      } else if (n == 0) {
        eof = true;
        close(out_fd_);
        out_fd_ = -1;
      } else {
        break;
      }
    }
    if (status_ < 0) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }
    return status_ >= 0 && eof;
  }
  bool exited() {
    poll();
    return status_ >= 0;
  }
  // The exit status; -1 while running, 128 when ended by a signal.
  int status() const { return status_; }
  const std::string& out() const { return out_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int status_ = -1;
  std::string out_;
};

}  // namespace zeltest
