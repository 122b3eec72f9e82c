// "-configHelper" in a real child process that connects back over an
// inherited launch-pipe descriptor and serves the configuration tool until
// it closes the channel; root only in service mode. The configuration-file
// module answers "getParam" on the core's control connections.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildServing.h"
#include "Skip.h"
#include "StillDesktop.h"
#include "TestHost.h"
#include "io/CtrlComms.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/FeatureConfig.h"
#include "smisc/SModuleConfigFile.h"

namespace {

plat::StringParameter gHelperValue("SmiscHelperValue", "test setting", "from the child");

// The configuration tool's end of the channel.
class Tool : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  Tool() { ipc.addReader("dumpXMLResp", this); }
  ~Tool() override { ipc.removeReader(this); }
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    // The whole configuration does not fit the stream's buffer: taken as
    // it arrives.
    while (!in.atEnd()) {
      try {
        in.check(true, 1);
      } catch (rdr::BlockException&) {
        return false;
      }
      const size_t n = size_t(in.nUnread());
      partial_.append(in.getPtr(), n);
      in.skip(int(n));
      in.setCheckpoint();
    }
    replies.push_back(std::string(name) + ":" + partial_);
    partial_.clear();
    return true;
  }
  void closed(io::MsgIpc*) override { closedSeen = true; }
  io::MsgIpc ipc{this, "Tool"};
  std::vector<std::string> replies;
  bool closedSeen = false;

 private:
  std::string partial_;
};

struct HelperCase {
  const char* name;
  int mode;
  uid_t uid;  // the child's, 0: stays root
  bool served;
  int status;  // the child's exit status
};

TEST(ConfigHelperCommand, ServesTheToolOverTheLaunchPipe) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to run the child as another uid";
  const HelperCase cases[] = {
      {"user mode", score::kModeUser, 0, true, 0},
      {"service mode as root", score::kModeService, 0, true, 0},
      {"user mode as another uid", score::kModeUser, 65534, true, 0},
      {"service mode as another uid", score::kModeService, 65534, false, 7},
  };
  for (const HelperCase& c : cases) {
    SCOPED_TRACE(c.name);
    io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
    int fds[2];
    os::makeSocketPair(fds);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (c.uid && (setgid(c.uid) != 0 || setuid(c.uid) != 0)) _exit(3);
      // The persistent store lives under the user's directory; the tool
      // never reaches it here.
      os::setAppInfo("zelhelpertest", "Kovalt", "zelhelpertest", nullptr, nullptr);
      os::setUserConfigDir("/nonexistent-zel-test-home/config.d");
      // As product start-up does: descriptions follow Locale.
      loc::Localize::attach(plat::StringList());
      score::setMode(c.mode);
      int status = 5;
      try {
        score::ServerManager manager(0, 0);
        auto* f = new smisc::FeatureConfig("Config", &manager);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"-CONFIGHELPER", fd.c_str(), nullptr};
        score::ArgCursor cursor = argv;
        f->processArg(cursor);
        status = 6;  // processArg returned
      } catch (plat::Exception&) {
        status = 7;
      }
      _exit(status);
    }
    close(fds[1]);
    Tool tool;
    tool.ipc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    try {
      rdr::OutStreamV4& os = tool.ipc.writeMsg("dumpXML");
      os.writeString8("en");
      os.endMsg(true);
    } catch (plat::Exception&) {
      // A child that refuses may be gone before the request is written.
      EXPECT_FALSE(c.served);
      tool.closedSeen = true;
    }
    auto start = std::chrono::steady_clock::now();
    while (tool.replies.empty() && !tool.closedSeen &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      loop.processEvents(10);
    if (c.served) {
      EXPECT_EQ(tool.replies.size(), 1u);
      const std::string reply = tool.replies.empty() ? "" : tool.replies[0];
      EXPECT_EQ(reply.rfind("dumpXMLResp:", 0), 0u);
      EXPECT_NE(reply.find("SmiscHelperValue"), std::string::npos);
      EXPECT_NE(reply.find("from the child"), std::string::npos);
      // Closing the channel ends the run.
      tool.ipc.close(false);
    }
    const int status = smisc_test::waitServing(loop, pid, std::chrono::seconds(20));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    if (!c.served) {
      EXPECT_TRUE(tool.replies.empty());
    }
  }
}

class ParamReply : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    std::string value;
    results.push_back(smisc::readGetParamResult(in, value) ? "found:" + value : "none");
    return true;
  }
  std::vector<std::string> results;
};

TEST(ConfigFileModule, AnswersGetParamOnControlConnections) {
  io::FdSelectManager loop{true};
  score::ServerManager manager(0, 0);
  svrtest::StillDesktop desktop{16, 16};
  smisc_test::TestHost host;
  score::ZelServerCore core(&desktop, &host, 0, 0, false);
  smisc::SModuleConfigFile module(&core, nullptr);
  int fds[2];
  os::makeSocketPair(fds);
  core.getCtrlComms()->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  ParamReply reply;
  io::MsgIpc peer{nullptr, "CtrlPeer"};
  peer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  peer.addReader(smisc::kMsgGetParamResult, &reply);
  const struct {
    const char* name;
    const char* result;
  } cases[] = {{"smischelpervalue", "found:from the child"}, {"NoSuchParameterHere", "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = reply.results.size();
    peer.writeMsg(smisc::kMsgGetParam).writeString8(c.name);
    peer.getOutStream().endMsg(true);
    auto start = std::chrono::steady_clock::now();
    while (reply.results.size() == before &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      loop.processEvents(10);
    ASSERT_EQ(reply.results.size(), before + 1);
    EXPECT_EQ(reply.results.back(), c.result);
  }
  peer.removeReader(&reply);
}

}  // namespace
