// Control-channel round trips: connect, "verifyChannel" and its peer check,
// one "getConfig" and its reply, against a server process running the
// control modules; the yardstick is the same bytes over a raw Unix socket
// to a process that only reads and answers them.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "../libs/score/tests/TestCore.h"
#include "io/CtrlComms.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/ConfigParameter.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/SModuleCtrlComms.h"

namespace {

// Each benchmark builds its own Paths, forks a Server that inherits them together with this
// parameter's value, waits for the socket file to appear, and then makes one connection per
// iteration. The application identity must be set before the fork, so that both processes derive
// the same socket path. Paths is declared before Server, so on return the child is killed first
// and its files are removed afterwards. Any failed step ends the benchmark through SkipWithError.
plat::StringParameter benchValue("CtrlBenchValue", "A value for the control benchmark.", "start");

// The CtrlComms is a member, so it lives as long as the core; the server declares the core before
// its modules, which are therefore destroyed first.
class CtrlCore : public score_test::TestCore {
 public:
  using score_test::TestCore::TestCore;
  io::CtrlComms* getCtrlComms() override { return &ctrl; }
  io::CtrlComms ctrl;
};

// Frames the message with the V4 stream itself instead of spelling the bytes out. The result is a
// copy, because mem and its buffer go away on return.
std::string wireMessage(const char* name, const std::string& body) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeString8(name);
  out.writeBytes(body.data(), int(body.size()));
  out.endMsg(false);
  return std::string(mem.data(), size_t(mem.length()));
}

// The bytes of one exchange, as the real client and server write them.
struct Exchange {
  std::string verify = wireMessage(smisc::kMsgVerifyChannel, "");
  std::string creds = wireMessage(smisc::kMsgChannelCreds, "");
  // The leading byte is the length of the name: "CtrlBenchValue" has 14 characters, so renaming
  // the parameter means changing this count too.
  std::string getConfig =
      wireMessage(smisc::kMsgGetConfig, std::string(1, char(14)) + "CtrlBenchValue");
  std::string reply = wireMessage(smisc::kMsgGetConfigReply, "CtrlBenchValue=start\n");
};

// Discards what it reads; only the count matters. A stream socket may deliver a message in pieces,
// hence the loop. End of file or an error before n bytes gives false.
bool readAll(int fd, size_t n) {
  char buf[512];
  while (n > 0) {
    // Never asks for more than is still due, so bytes of a following message stay in the socket.
    const ssize_t got = read(fd, buf, std::min(n, sizeof(buf)));
    if (got <= 0) return false;
    n -= size_t(got);
  }
  return true;
}

// A single write without a retry: a short count is reported as failure, just like an error.
bool writeAll(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

// Polls up to 500 times with 10 ms between tries, so it gives up after about 5 seconds.
bool waitForSocket(const std::string& path) {
  for (int i = 0; i < 500; i++) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    usleep(10000);
  }
  return false;
}

// A forked child serving until it is killed.
class Server {
 public:
  // The child runs serve inside this constructor and never returns to the benchmark code. Lambdas
  // may capture the caller's locals by reference, since fork gives the child its own copy of them.
  template <typename F>
  explicit Server(F serve) {
    pid_ = fork();
    if (pid_ == 0) {
      serve();
      // _exit skips the exit handlers and static destructors copied from the parent.
      _exit(0);
    }
  }
  ~Server() {
    // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaps the child so that no zombie remains. SIGKILL gives it no chance to remove its
      // socket, which is left to Paths.
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_;
};

class Paths {
 public:
  Paths() {
    // The process id keeps benchmark processes running side by side from sharing a socket path.
    const std::string component = "zelctlbench" + std::to_string(getpid());
    os::setAppInfo("zelctlbench", "Kovalt", component.c_str(), nullptr, nullptr);
    runtimeDir = os::getRuntimeDir(nullptr).str();
    ctrl = smisc::ctrlCommsPath(false, nullptr, 0, 0).str();
    raw = runtimeDir + "/raw-yardstick";
  }
  ~Paths() {
    unlink(ctrl.c_str());
    unlink(raw.c_str());
    // rmdir only removes an empty directory, so both sockets are unlinked first; unlinking the one
    // that was not created fails harmlessly.
    rmdir(runtimeDir.c_str());
  }
  std::string runtimeDir, ctrl, raw;
};

void BM_ControlRoundTrip(benchmark::State& state) {
  Paths paths;
  Server server([] {
    io::FdSelectManager loop(true);
    CtrlCore core(loop);
    smisc::SModuleCtrlCommsListen listen(&core);
    smisc::SModuleCtrlCommsMisc misc(&core);
    for (;;)
      loop.processEvents(1000);
  });
  if (!waitForSocket(paths.ctrl)) {
    state.SkipWithError("the control server did not start");
    return;
  }
  for (auto _ : state) {
    // A new client in each iteration puts connecting and tearing down inside the timed part. The
    // child runs under the same effective user id as this process.
    smisc::CtrlCommsClientHelper client(paths.ctrl.c_str(), geteuid());
    smisc::sendGetConfig(client.channel(), "CtrlBenchValue");
    client.waitFor(smisc::kMsgGetConfigReply);
    const char* value = client.config().getValue("CtrlBenchValue");
    if (!value || strcmp(value, "start") != 0) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
// Much of a round trip is spent waiting for the other process, which this thread's CPU time would
// miss.
BENCHMARK(BM_ControlRoundTrip)->UseRealTime();

void BM_RawUnixSocketExchange(benchmark::State& state) {
  Paths paths;
  const Exchange x;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr starts zeroed and the last byte is never written, so the path stays terminated.
  strncpy(addr.sun_path, paths.raw.c_str(), sizeof(addr.sun_path) - 1);
  Server server([&] {
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(1);
    listen(listenFd, 16);
    for (;;) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Strict lockstep, two round trips per connection: the reply goes out only after the whole
      // getConfig has arrived. The first failure skips the rest and closes the connection.
      if (readAll(fd, x.verify.size()) && writeAll(fd, x.creds) && readAll(fd, x.getConfig.size()))
        writeAll(fd, x.reply);
      close(fd);
    }
  });
  if (!waitForSocket(paths.raw)) {
    state.SkipWithError("the raw server did not start");
    return;
  }
  for (auto _ : state) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              writeAll(fd, x.verify) && readAll(fd, x.creds.size()) && writeAll(fd, x.getConfig) &&
              readAll(fd, x.reply.size());
    // Closed before ok is examined, so a failed exchange does not leak the descriptor.
    close(fd);
    if (!ok) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawUnixSocketExchange)->UseRealTime();

}  // namespace
