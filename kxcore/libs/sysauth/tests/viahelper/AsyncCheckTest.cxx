// The checks over a channel and through the PAM program as the event loop
// runs them: the answer comes from the loop, in the order asked, and a
// check dropped before its answer (its connection closed) tells nobody.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "Skip.h"
#include "TempDir.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "os/ProgramPaths.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "sysauth/UpcIpc.h"
#include "sysauth/UpcPamViaHelper.h"

namespace {

// What one check told: nothing yet, or its answer.
struct Told {
  bool told = false;
  bool accepted = false;
  std::string user;
  std::string errorType;
};

sysauth::UserPasswdCheck::Done into(Told& t) {
  return [&t](bool accepted, const std::string& user, std::exception_ptr error) {
    t.told = true;
    t.accepted = accepted;
    t.user = user;
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const plat::Exception& e) {
        t.errorType = e.type();
      }
    }
  };
}

template <class Cond>
bool serveUntil(io::FdSelectManager& loop, Cond cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop.processEvents(20);
  }
  return true;
}

// The coprocess's end on a thread: answers each of count "UpcPam" requests
// in turn, accepting the user it names, then closes at the next request.
class EchoPeer {
 public:
  EchoPeer(int fd, int count) : thread_([this, fd, count] { run(fd, count); }) {}
  ~EchoPeer() { thread_.join(); }

 private:
  struct Reader : io::MsgIpc::Reader {
    bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
      user = in.readStdString8();
      return true;
    }
    std::string user;
  };
  void run(int fd, int count) {
    try {
      io::MsgIpc channel(nullptr, "peer", true);
      channel.ioAccept(io::IoPtr(new io::FdIo(fd, true, false, 10000)));
      Reader reader;
      reader.setIpc(&channel);
      channel.addReader("UpcPam", &reader);
      for (int i = 0; i < count; i++) {
        channel.waitForMsg("UpcPam");
        rdr::OutStreamV4& out = channel.writeMsg("UpcPamResult");
        out.writeU8(0);
        out.writeString32(reader.user.c_str());
        out.endMsg(true);
      }
      channel.waitForMsg("UpcPam");
    } catch (const plat::Exception&) {
    }
  }
  std::thread thread_;
};

TEST(UpcIpcOnTheLoop, AnswersInTurnAndDroppedChecksTellNobody) {
  io::FdSelectManager loop(true);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  io::MsgIpc channel(nullptr, "test");
  channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  sysauth::UpcPamIpc check(&channel);
  Told first, second, third;
  {
    EchoPeer peer(fds[1], 2);
    auto a = check.beginCheck("first", "pw", into(first));
    auto b = check.beginCheck("second", "pw", into(second));
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(first.told || second.told);
    a.reset();
    ASSERT_TRUE(serveUntil(loop, [&] { return second.told; }));
    EXPECT_TRUE(second.accepted);
    EXPECT_EQ(second.user, "second");
    EXPECT_FALSE(first.told);
    // The peer closes at the third request: the check under way ends.
    auto c = check.beginCheck("third", "pw", into(third));
    ASSERT_TRUE(serveUntil(loop, [&] { return third.told; }));
  }
  EXPECT_FALSE(third.accepted);
  EXPECT_EQ(third.errorType, "EndOfStream");
  EXPECT_FALSE(first.told);
}

// The PAM program beside this test program, on a held PAM stack.
const char* const kModuleDir = "/lib/x86_64-linux-gnu/security";

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

bool helperRunsHere() {
  const std::string helper = os::findProgram(sysauth::kPamHelperName, false, false).str();
  if (helper.empty()) return false;
  if (geteuid() != 0) return true;
  try {
    static const uid_t kRootOnly[] = {0};
    plat::fileCheckPath(plat::fileRealPath(helper.c_str()).str(), kRootOnly);
  } catch (const plat::Exception&) {
    return false;
  }
  return true;
}

TEST(ViaHelperOnTheLoop, ADroppedRunTellsNobodyAndTheNextAnswers) {
  if (access((std::string(kModuleDir) + "/pam_exec.so").c_str(), R_OK) != 0)
    ZEL_SKIP_MISSING() << "the PAM modules of libpam-modules are not installed";
  ASSERT_FALSE(os::findProgram(sysauth::kPamHelperName, false, false).isNull())
      << "no " << sysauth::kPamHelperName << " beside the test program";
  if (!helperRunsHere())
    ZEL_SKIP_MISSING() << "as root the PAM program beside a build tree others may write is refused";
  zeltest::TempDir dir("zelpamasync");
  // The stack waits for "go.<user>", marks "ended.<user>", and lets in
  // the user "pass" only.
  writeFile(dir / "hold",
            "#!/bin/sh\n"
            "while [ ! -e '" +
                dir.file("go") +
                ".'\"$PAM_USER\" ]; do sleep 0.01; done\n"
                "touch '" +
                dir.file("ended") +
                ".'\"$PAM_USER\"\n"
                "[ \"$PAM_USER\" = pass ]\n",
            0700);
  writeFile(dir / "zeltest.hold", "auth required pam_exec.so quiet " + dir.file("hold") +
                                      "\naccount required pam_permit.so\n");
  zeltest::ScopedEnv confDir("ZEL_TEST_PAM_CONFDIR", dir.path().c_str());
  io::FdSelectManager loop(true);
  sysauth::UpcPamViaHelper check;
  check.service = "zeltest.hold";
  Told dropped, kept;
  auto a = check.beginCheck("drop", "pw", into(dropped));
  auto b = check.beginCheck("pass", "pw", into(kept));
  ASSERT_TRUE(a && b);
  a.reset();
  writeFile(dir.file("go") + ".drop", "");
  ASSERT_TRUE(
      serveUntil(loop, [&] { return access((dir.file("ended") + ".drop").c_str(), F_OK) == 0; }));
  EXPECT_FALSE(kept.told);
  writeFile(dir.file("go") + ".pass", "");
  ASSERT_TRUE(serveUntil(loop, [&] { return kept.told; }));
  EXPECT_TRUE(kept.accepted) << kept.errorType;
  EXPECT_EQ(kept.user, "pass");
  EXPECT_FALSE(dropped.told);
}

}  // namespace
