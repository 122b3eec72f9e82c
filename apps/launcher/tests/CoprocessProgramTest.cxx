// The coprocess form of the program itself, started by root as the
// launcher starts it, over a real socket pair: each request group finds its
// handler, a request without one is answered "badMsg", a bad request is
// answered and the coprocess serves on, and the end of the channel ends it
// with status 0.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "LaunchRun.h"
#include "Skip.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "rdr/Exception.h"
#include "rdr/OutStreamV4.h"

namespace {

// Keeps each reply's name and body.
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
    return true;
  }
  std::pair<std::string, std::string> last;
};

class CoprocessProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to run the coprocess form";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    errPath_ = std::string(::testing::TempDir()) + "/coprocess-stderr-" + std::to_string(getpid());
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      dup2(sv[1], 3);
      char* argv[] = {const_cast<char*>(XZEL_LAUNCHER), const_cast<char*>("-rootHelper"),
                      const_cast<char*>("65534"), const_cast<char*>("3"), nullptr};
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
    unlink(errPath_.c_str());
  }

  std::pair<std::string, std::string> ask(const std::string& name, const std::string& body,
                                          const char* reply) {
    rdr::OutStreamV4& out = channel_.writeMsg(name.c_str());
    out.writeBytes(body.data(), body.size());
    out.endMsg(true);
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
      // Needs no uid; with no print service behind it nothing is done.
      {"printerTidy", "", "printerResult", std::string("\0\x05\0", 3)},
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

}  // namespace
