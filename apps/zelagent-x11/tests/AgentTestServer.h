#pragma once

// The server's end of a real capture agent (zelagent-x11 unless another is
// named): the program runs as the server starts it, the channel on its
// descriptors 0 and 1 ("zelagent-x11 user 0 <parameters>"), on the display
// given. The test speaks the agent protocol
// to it and reads the frame buffer from the segment the agent announces.
// Free of the test framework, so that the benchmarks use it too.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "agent/AgentMsgNames.h"
#include "agent/AgentProtocol.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "plat/unix/SharedMem.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"

namespace agenttest {

class AgentTestServer : private io::MsgIpc::Reader, private io::MsgIpc::Callback {
 public:
  // Which agent program runs, as what, in which mode; display: DISPLAY,
  // none when empty.
  struct Program {
    std::string path;
    std::string name;  // its argv[0]
    std::string mode = "user";
  };

#ifdef ZEL_AGENT_X11
  // Starts the agent on display (":N") with the parameter settings given.
  AgentTestServer(const std::string& display, const std::vector<std::string>& params = {})
      : AgentTestServer(Program{ZEL_AGENT_X11, "zelagent-x11"}, display, params) {}
#endif

  AgentTestServer(const Program& program, const std::string& display,
                  const std::vector<std::string>& params = {})
      : channel_(this, "AgentTest") {
    std::string tmpl = "/tmp/zel-agent-" + program.name + "-XXXXXX";
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
    setIpc(&channel_);
    channel_.addReader(nullptr, this);
    int fds[2];
    os::makeSocketPair(fds);
    std::vector<std::string> argv = {program.name, program.mode, "0"};
    argv.insert(argv.end(), params.begin(), params.end());
    const std::string errPath = dir_ + "/stderr";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 0);
      dup2(fds[1], 1);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
      // The agent's files (logs, runtime records) stay in the test's folder.
      setenv("HOME", dir_.c_str(), 1);
      std::vector<char*> cargs;
      for (std::string& s : argv)
        cargs.push_back(s.data());
      cargs.push_back(nullptr);
      execv(program.path.c_str(), cargs.data());
      _exit(127);
    }
    close(fds[1]);
    channel_.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    // The agent's log lines come as "logMsg" once it knows the level.
    agent::sendAgentMsg(channel_, agent::AgentSetLogLevel{100}, true);
  }

  ~AgentTestServer() override {
    channel_.removeReader(this);
    setIpc(nullptr);
    channel_.close(false);
    if (pid_ > 0) {
      if (waitExit(3000) < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  void send(const agent::ToAgentMsg& msg) { agent::sendAgentMsg(channel_, msg, true); }

  // Runs the loop until done() or the time limit.
  bool runUntil(const std::function<bool()>& done, int limitMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      loop_.processEvents(10);
    }
    return true;
  }

  // The index in got() of the first message of type T from index from on,
  // waiting for it; -1 when none came in time.
  template <typename T>
  int waitFor(size_t from = 0, int limitMs = 10000) {
    int found = -1;
    runUntil(
        [&] {
          for (size_t i = from; i < got_.size(); i++) {
            if (std::holds_alternative<T>(got_[i])) {
              found = int(i);
              return true;
            }
          }
          return false;
        },
        limitMs);
    return found;
  }
  template <typename T>
  const T& msgAt(int index) const {
    return std::get<T>(got_.at(size_t(index)));
  }

  const std::vector<agent::FromAgentMsg>& got() const { return got_; }
  bool isClosed() const { return closed_; }
  void closeChannel() { channel_.close(false); }

  // "start", then the buffer announced and its segment mapped.
  bool startDesktop(int limitMs = 10000) {
    const size_t from = got_.size();
    send(agent::AgentStart{});
    const int i = waitFor<agent::AgentSetPixelBuffer>(from, limitMs);
    if (i < 0) return false;
    pb_ = msgAt<agent::AgentSetPixelBuffer>(i);
    if (!pb_.newSegment) return bool(segment_);
    rdr::MemInStream in(pb_.segment.bytes.data(), pb_.segment.bytes.size());
    segment_ = plat::SharedMem::receive(in);
    return true;
  }
  const agent::AgentSetPixelBuffer& pixelBuffer() const { return pb_; }
  // The pixel at x, y of the shared frame buffer (32 bpp formats).
  uint32_t pixel(int x, int y) const {
    const size_t bytes = pb_.pf.bpp / 8;
    const size_t at = (size_t(y - pb_.rect.tl.y) * pb_.stride + size_t(x - pb_.rect.tl.x)) * bytes;
    uint32_t v = 0;
    memcpy(&v, segment_->data() + at, bytes < 4 ? bytes : 4);
    return v;
  }
  const uint8_t* frame() const { return segment_ ? segment_->data() : nullptr; }

  // Asks for an update and waits for the "fbUpdate" that answers it.
  const agent::AgentFbUpdate* requestUpdate(int limitMs = 10000) {
    const size_t from = got_.size();
    send(agent::AgentFbUpdateRequest{});
    const int i = waitFor<agent::AgentFbUpdate>(from, limitMs);
    return i < 0 ? nullptr : &msgAt<agent::AgentFbUpdate>(i);
  }

  // The exit status, or -1 when the agent did not exit in time (or was
  // killed by a signal: -2 - signal).
  int waitExit(int limitMs) {
    if (pid_ <= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -2 - WTERMSIG(st);
        return status_;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      // Keep the channel served: the agent may be writing to it.
      loop_.processEvents(10);
    }
  }
  pid_t pid() const { return pid_; }

  std::string stderrText() const {
    std::ifstream in(dir_ + "/stderr");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string logText() const {
    std::string all;
    for (const auto& m : got_)
      if (const auto* l = std::get_if<agent::AgentLogMsg>(&m))
        all += std::to_string(l->level) + " " + l->source + ": " + l->text + "\n";
    return all;
  }
  bool logged(const std::string& part) const { return logText().find(part) != std::string::npos; }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    agent::FromAgentMsg m;
    if (!reader_.read(name, in, m)) return false;
    got_.push_back(std::move(m));
    return true;
  }
  void closed(io::MsgIpc*) override { closed_ = true; }

  std::string dir_;  // the agent's HOME and its standard error
  io::FdSelectManager loop_{true};
  io::MsgIpc channel_;
  agent::AgentMsgReader reader_;
  std::vector<agent::FromAgentMsg> got_;
  bool closed_ = false;
  pid_t pid_ = -1;
  int status_ = -1;
  agent::AgentSetPixelBuffer pb_;
  std::unique_ptr<plat::SharedMem> segment_;
};

}  // namespace agenttest
