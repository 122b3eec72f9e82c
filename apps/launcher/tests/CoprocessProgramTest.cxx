// The coprocess form of the program itself, started by root as the
// launcher starts it, over a real socket pair: each request group finds its
// handler, a request without one is answered "badMsg", a bad request is
// answered and the coprocess serves on, and the end of the channel ends it
// with status 0. Started for an account of the test's own from that
// account's folder and limits, it keeps none of them, and it holds no more
// security phases open than the server can have connections.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <signal.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LaunchRun.h"
#include "Skip.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "rdr/Exception.h"
#include "rdr/OutStreamV4.h"

namespace {

// The coprocess's cap of security phases open at once, and of the bytes
// they hold together.
constexpr int kMaxPhases = 1100;
constexpr size_t kMaxHeldBytes = 64 * 1048576;

// Keeps each reply's name and body, the last one and all in order.
class Replies : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    try {
      while (in.check(false, 1))
        body += char(in.readU8());
    } catch (rdr::EndOfMsg&) {
    }
    last.first = name;
    last.second = body;
    all.push_back(last);
    return true;
  }
  std::pair<std::string, std::string> last;
  std::vector<std::pair<std::string, std::string>> all;
};

std::string string8(const std::string& text) {
  return std::string(1, char(text.size())) + text;
}

// Takes CAP_SYS_PTRACE out of this process's sets and out of what its
// programs may get. Without it, a process of the same uid and rights may
// look into another's /proc entries only while that one is dumpable.
bool dropPtraceCapability() {
  if (prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const uint32_t bit = 1u << (CAP_SYS_PTRACE % 32);
  __user_cap_data_struct& d = data[CAP_SYS_PTRACE / 32];
  d.effective &= ~bit;
  d.permitted &= ~bit;
  d.inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

class CoprocessProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to run the coprocess form";
  }
  // The coprocess for uid; inChild runs in the child before the exec, as
  // root, and returns false when it failed.
  void start(uid_t uid, const std::function<bool()>& inChild = nullptr) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    errPath_ = std::string(::testing::TempDir()) + "/coprocess-stderr-" + std::to_string(getpid());
    const std::string uidText = std::to_string(uid);
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      dup2(sv[1], 3);
      if (inChild && !inChild()) _exit(126);
      char* argv[] = {const_cast<char*>(XZEL_LAUNCHER), const_cast<char*>("-rootHelper"),
                      const_cast<char*>(uidText.c_str()), const_cast<char*>("3"), nullptr};
      char* envp[] = {const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    close(sv[1]);
    channel_.setReplyBadMsg(false);
    for (const char* name : {"gssResult", "GetPublicKeyReply", "UacPamResult", "UpcPamResult",
                             "ItcPamContinueResult", "printerResult", "badMsg"})
      channel_.addReader(name, &replies_);
    channel_.ioAccept(io::IoPtr(new io::FdIo(sv[0], true, false, 20000)));
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!errPath_.empty()) unlink(errPath_.c_str());
  }

  void send(const std::string& name, const std::string& body) {
    rdr::OutStreamV4& out = channel_.writeMsg(name.c_str());
    out.writeBytes(body.data(), body.size());
    out.endMsg(true);
  }
  std::pair<std::string, std::string> ask(const std::string& name, const std::string& body,
                                          const char* reply) {
    send(name, body);
    replies_.last = {};
    channel_.waitForMsg(reply);
    return replies_.last;
  }

  io::FdSelectManager loop_{true};
  Replies replies_;  // outlives the channel it reads
  io::MsgIpc channel_{nullptr, "root", true};
  std::string errPath_;
  pid_t pid_ = -1;
};

TEST_F(CoprocessProgram, EveryRequestGroupIsAnsweredAndTheEndEndsIt) {
  start(65534);
  struct Case {
    const char* name;
    std::string body;
    const char* reply;
    std::string replyStart;  // the first bytes of the reply's body
  };
  const Case cases[] = {
      // An operation outside 1 to 4: the failure form, "Bad msg 5".
      {"gss", std::string(1, '\5'), "gssResult", std::string("\0\x09" "Bad msg 5", 11)},
      // No key under nobody's home: an empty key, none made.
      {"GetPublicKey", "", "GetPublicKeyReply", ""},
      {"NoSuchRequest", "", "badMsg", "\x0dNoSuchRequest"},
      // A body that ends early: the failure code, and the channel serves on.
      {"UacPam", "", "UacPamResult", std::string(1, '\4')},
      {"UpcPam", std::string(1, '\xff'), "UpcPamResult", std::string(1, '\4')},
      // Needs no uid; the print service's tidy answers ok, with nothing to
      // tidy where no print service runs.
      {"printerTidy", "", "printerResult", std::string("\x01\0\0", 3)},
      // A session nobody began.
      {"ItcPamContinue", std::string("\0\0\0\x07", 4), "ItcPamContinueResult", "\xff\xff\xff\xfc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = ask(c.name, c.body, c.reply);
    EXPECT_EQ(reply.first, c.reply);
    EXPECT_EQ(reply.second.substr(0, c.replyStart.size()), c.replyStart);
  }
  channel_.close(false);
  int status = -1;
  for (int i = 0; i < 400 && pid_ > 0; i++) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    usleep(25000);
  }
  ASSERT_EQ(pid_, -1) << "the coprocess did not end with its channel";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Each bad request was logged; none ended the loop.
  EXPECT_EQ(launchtest::readFile(errPath_).find("RootCoprocess:"), std::string::npos);
}

// Started from the account's own folder, with core dumps and other limits
// of the account's choosing, the coprocess serves from "/", cannot be read
// through /proc by a process without the tracing right, and dumps no core.
TEST_F(CoprocessProgram, KeepsNoneOfTheCallersProcessState) {
  launchtest::TestUser user;
  if (!user.ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
  // Soft limits the caller lowered (as any account may), and the core limit
  // it raised.
  struct Limit {
    int resource;
    const char* name;  // the line of /proc/PID/limits
    rlim_t callers;
    std::string served;  // soft and hard as the file shows them
  };
  const Limit limits[] = {
      {RLIMIT_CORE, "Max core file size", RLIM_INFINITY, "0 0"},
      {RLIMIT_FSIZE, "Max file size", 1048576, "unlimited unlimited"},
      {RLIMIT_CPU, "Max cpu time", 3600, "unlimited unlimited"},
      {RLIMIT_NOFILE, "Max open files", 64, "1024 1024"},
  };
  const std::string home = user.home();
  start(user.uid(), [&] {
    if (chdir(home.c_str()) != 0 || !dropPtraceCapability()) return false;
    // Low priority, and signals ignored and blocked, as any account may
    // hand them down.
    if (setpriority(PRIO_PROCESS, 0, 15) != 0) return false;
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGALRM})
      signal(sig, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGTERM, SIGUSR2, SIGCHLD})
      sigaddset(&blocked, sig);
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) return false;
    for (const Limit& l : limits) {
      struct rlimit value;
      if (getrlimit(l.resource, &value) != 0) return false;
      value.rlim_cur = std::min(l.callers, value.rlim_max);
      if (setrlimit(l.resource, &value) != 0) return false;
    }
    return true;
  });
  // Answered: the start-up is over. (Not a key request: taking the user's
  // file identity for the key file makes a process non-dumpable by itself.)
  ASSERT_EQ(ask("NoSuchRequest", "", "badMsg").first, "badMsg");

  const std::string proc = "/proc/" + std::to_string(pid_);
  char cwd[4096] = {};
  ASSERT_GT(readlink((proc + "/cwd").c_str(), cwd, sizeof(cwd) - 1), 0);
  EXPECT_STREQ(cwd, "/");

  const std::string table = launchtest::readFile(proc + "/limits");
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    struct rlimit own;
    ASSERT_EQ(getrlimit(l.resource, &own), 0);
    // A hard limit that is not ours to raise stays what it is.
    if (l.served == "unlimited unlimited" && own.rlim_max != RLIM_INFINITY) continue;
    const size_t at = table.find(l.name);
    ASSERT_NE(at, std::string::npos) << table;
    std::istringstream line(table.substr(at + strlen(l.name), table.find('\n', at) - at));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, l.served);
  }

  // Nice 0 again, nothing blocked, and only SIGPIPE ignored (its own).
  const std::string stat = launchtest::readFile(proc + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int n = 3; n < 19; n++)
    fields >> field;
  fields >> field;
  EXPECT_EQ(field, "0") << "nice";
  const std::string procStatus = launchtest::readFile(proc + "/status");
  auto maskOf = [&](const char* name) {
    const size_t at = procStatus.find(std::string(name) + ":\t");
    return at == std::string::npos ? std::string("none")
                                   : procStatus.substr(at + strlen(name) + 2, 16);
  };
  EXPECT_EQ(maskOf("SigBlk"), "0000000000000000");
  EXPECT_EQ(maskOf("SigIgn"), "0000000000001000");  // SIGPIPE

  // A root process like the coprocess but without the tracing right may see
  // where the coprocess's folder is only while the coprocess is dumpable.
  const pid_t reader = fork();
  if (reader == 0) {
    if (!dropPtraceCapability()) _exit(2);
    char where[4096];
    const bool seen = readlink((proc + "/cwd").c_str(), where, sizeof(where)) > 0;
    _exit(seen ? 0 : errno == EACCES || errno == EPERM ? 1 : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: dumpable; 2: no capability change; 3: other error";
}

// The phases a client leaves open count up to the cap; one more is refused
// at once with the failure reply, and a phase that ends makes room again.
TEST_F(CoprocessProgram, SecurityPhasesBeyondTheCapAreRefused) {
  launchtest::TestUser user;
  if (!user.ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
  start(user.uid());
  // A body the phase cannot read: refused only at its first data message,
  // so it stays open until then.
  const std::string unreadable = "\x7f";
  for (int i = 0; i < kMaxPhases; i++)
    send("SecIpc", string8("SecIpcOpen" + std::to_string(i)) + unreadable);
  // Answered in order: none of the open phases has said a word.
  ASSERT_EQ(ask("GetPublicKey", "", "GetPublicKeyReply").first, "GetPublicKeyReply");
  EXPECT_EQ(replies_.all.size(), 1u);

  for (const char* name : {"SecIpcOver", "SecIpcAgain", "SecIpcOpen1"})
    channel_.addReader(name, &replies_);
  const std::string refusal = std::string("\x03") +
                              string8("Too many connections in their security phase") +
                              string8("TooManyConnections") + "\x0d";
  send("SecIpc", string8("SecIpcOver") + unreadable);
  channel_.waitForMsg("SecIpcOver");
  EXPECT_EQ(replies_.last.second, "\x01");
  channel_.waitForMsg("SecIpcOver");
  EXPECT_EQ(replies_.last.second, refusal);

  // An abandoned phase leaves without a word; a new one is then taken in.
  send("SecIpcOpen0", "\x01");
  send("SecIpc", string8("SecIpcAgain") + unreadable);
  replies_.all.clear();
  ASSERT_EQ(ask("GetPublicKey", "", "GetPublicKeyReply").first, "GetPublicKeyReply");
  EXPECT_EQ(replies_.all.size(), 1u);
  // Both open ones end as their own unreadable start makes them end.
  for (const char* name : {"SecIpcAgain", "SecIpcOpen1"}) {
    SCOPED_TRACE(name);
    send(name, std::string(1, '\0'));
    channel_.waitForMsg(name);
    EXPECT_EQ(replies_.last.second, "\x01");
    channel_.waitForMsg(name);
    ASSERT_FALSE(replies_.last.second.empty());
    EXPECT_EQ(replies_.last.second[0], '\x03');
    EXPECT_NE(replies_.last.second, refusal);
  }
}

// Phases whose bodies are large are refused once the bytes they hold
// together reach the bound, long before the count does; one that ends makes
// room again.
TEST_F(CoprocessProgram, SecurityPhasesBeyondTheByteBoundAreRefused) {
  launchtest::TestUser user;
  if (!user.ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
  start(user.uid());
  // Unreadable after the name (refused only at its first data message, so
  // it stays open), and 1.9 MB long.
  const std::string padding = "\x7f" + std::string(1900000, 'p');
  auto body = [&](const std::string& name) { return string8(name) + padding; };
  const size_t fits = kMaxHeldBytes / body("SecIpcBig00").size();
  const std::string refusal = std::string("\x03") +
                              string8("Too many connections in their security phase") +
                              string8("TooManyConnections") + "\x0d";
  std::vector<std::string> names;
  for (size_t i = 0; i < fits + 3; i++) {
    char name[32];
    snprintf(name, sizeof name, "SecIpcBig%02zu", i);
    names.push_back(name);
    channel_.addReader(name, &replies_);
    send("SecIpc", body(name));
  }
  ASSERT_EQ(ask("GetPublicKey", "", "GetPublicKeyReply").first, "GetPublicKeyReply");
  // The open ones have said nothing; each one past the bound its refusal.
  std::vector<std::string> refused;
  for (const auto& [name, reply] : replies_.all)
    if (reply == refusal) refused.push_back(name);
  EXPECT_EQ(refused, std::vector<std::string>(names.begin() + long(fits), names.end()));
  EXPECT_EQ(replies_.all.size(), 1 + 2 * 3u);

  // An abandoned phase frees its share.
  send(names[0], "\x01");
  channel_.addReader("SecIpcBigAgain", &replies_);
  send("SecIpc", body("SecIpcBigAgain"));
  replies_.all.clear();
  ASSERT_EQ(ask("GetPublicKey", "", "GetPublicKeyReply").first, "GetPublicKeyReply");
  EXPECT_EQ(replies_.all.size(), 1u);
}

}  // namespace
