#pragma once

// A real server core over TCP on loopback with the "Fops" feature, the
// desktop user's launcher of the server (real programs) and the far end of
// the core's UI channel; generation-4 viewers that send fops bytes in
// "SFops" and read "CFops". Tests that need a program beside the running
// one run again from a link of this test program in a fresh folder, where
// the chosen program is "zelfopshelper".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "TestLoop.h"
#include "TrustedDir.h"
#include "fops/svr/SFeatureFops.h"
#include "fops/svr/SModuleFops.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/ProgramPaths.h"
#include "rdr/InStream.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/UiComms.h"
#include "score/UserHelperUnix.h"
#include "score/ZelServerCore.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace fopstest {

using rfbtest::Bytes;
using rfbtest::RfbTestClient;

// Links (or copies) from to to.
inline bool linkOrCopy(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return chmod(to.c_str(), 0755) == 0;
}

// The fresh folder of the copy that runs the test (the running program's).
inline std::string runDir() {
  return os::getExeDir().str();
}

// In the test's first process: runs the current test again from a link of
// this program in a fresh folder, with program (when not empty) beside it
// as zelfopshelper. True there; false in the copy, which runs the test.
inline bool runElsewhere(const std::string& program) {
  if (zeltest::inFreshProcess()) return false;
  // Others must reach the programs when they run as another user, and the
  // build tree may lie in a private home folder: a folder of its own that
  // every account may search.
  zeltest::TrustedDir trusted("zel-fops");
  if (!trusted.ok() || chmod(trusted.path().c_str(), 0755) != 0) {
    ADD_FAILURE() << "no folder for the programs: " << trusted.whyNot();
    return true;
  }
  const std::string dir = trusted.path();
  const std::string exe = dir + "/zel_fopssvr_tests";
  EXPECT_TRUE(linkOrCopy(os::getExePath(), exe));
  if (!program.empty()) {
    EXPECT_TRUE(linkOrCopy(program, dir + "/zelfopshelper"));
  }
  zeltest::FreshRun run;
  run.exe = exe;
  zeltest::runInFreshProcess(run);
  return true;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    out.push_back(line);
  return out;
}

inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A fops message of the tests' own: a string8 type and the rest.
inline std::string fopsMsg(const std::string& type, const std::string& rest = "") {
  return Bytes().str8(type).raw(rest).s;
}

// Sessions whose permissions the test chooses, one text per viewer in
// arrival order ("t" when none is queued); the name is the user's.
class PermSessions : public kxauth::SSessionNoneFactory {
 public:
  kxauth::SSession* create(const char*) override {
    auto* s = new kxauth::SSessionWithPerms;
    std::string text = "t";
    if (!next.empty()) {
      text = next.front();
      next.pop_front();
    }
    s->permissions.parse(text.c_str());
    s->name = plat::String(userName.c_str());
    return s;
  }
  std::deque<std::string> next;
  std::string userName = "viewer-user";
};

// The UI program's end of the core's UI channel.
class UiRecorder : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back({name, body});
    return true;
  }
  std::vector<std::pair<std::string, std::string>> got;
};

struct Fixture : rfbtest::TestLoop {
  Fixture() : TestLoop(std::chrono::seconds(60)) {
    score::setMode(score::kModeUser);
    score::setDesktopUid(int(getuid()));
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1, &sessions);
    types->setSecTypes({1}, {}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    feature = new fops::SFeatureFops(&manager);
    feature->setEnabled(true);
  }
  ~Fixture() {
    stopCore();
    uiPeer.removeReader(&ui);
    for (int fd : clientFds)
      close(fd);
    score::setDesktopUid(-1);
  }
  void startCore() {
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    core->setUserHelper(launcher ? launcher : &helper);
    int fds[2];
    os::makeSocketPair(fds);
    core->getUiComms()->attach(new io::FdIo(fds[0]));
    uiPeer.addReader(nullptr, &ui);
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    core->startFeatures();
  }
  void stopCore() {
    if (!core) return;
    manager.coreStarted(core.get(), false);
    core.reset();
    settle();
  }
  fops::SModuleFops* module() {
    return dynamic_cast<fops::SModuleFops*>(feature->findModule(core.get()));
  }
  int connect() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    clientFds.push_back(fd);
    return fd;
  }
  // The stand-in's record file in the run's folder.
  std::string recordPath() const { return runDir() + "/" + recordName; }
  std::vector<std::string> record() const { return readLines(recordPath()); }
  size_t recordCount(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& l : record())
      if (l.rfind(prefix, 0) == 0) n++;
    return n;
  }
  bool waitRecord(const std::string& prefix, size_t count) {
    return runUntil([&] { return recordCount(prefix) >= count; });
  }

  // One file per fixture: a program of an earlier one may still write its
  // last line.
  std::string recordName = "record";
  PermSessions sessions;
  score::ServerManager manager{0, 0};
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  fops::SFeatureFops* feature;  // owned by the manager
  svrtest::StillDesktop desktop{64, 48};
  score::UserHelperUnix helper;
  score::UserHelper* launcher = nullptr;  // not owned; the helper when null
  std::unique_ptr<score::ZelServerCore> core;
  UiRecorder ui;
  io::MsgIpc uiPeer{nullptr, "UiPeer"};
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
};

// A generation-4 viewer with security type None, through ServerInit.
struct Viewer {
  explicit Viewer(Fixture& f) : fixture(f), fd(f.connect()), c(fd, f.wait()) {
    c.readServerVersion();
    c.sendVersion(4, 1);
    const unsigned n = c.u8();
    c.read(n);
    c.write(std::string(1, char(1)));
    EXPECT_EQ(c.u32(), 0u);
    c.framedMode = true;
    c.sendMsg(Bytes().u16(16).u8(1).s);
    for (int i = 0; i < 50; i++) {
      const std::string frame = c.readFramedMsg();
      rfbtest::MsgFields m(frame);
      const unsigned type = m.u16();
      if (type == 16) break;
      const std::string name = m.bytes(m.u8());
      if (type == 17) offered[name] = m.u8() != 0;
    }
  }
  ~Viewer() { leave(); }
  void leave() {
    if (fd < 0) return;
    std::erase(fixture.clientFds, fd);
    close(fd);
    fd = -1;
  }
  std::string sfopsMsg(const std::string& fops) const {
    return Bytes().u16(18).str8("SFops").raw(fops).s;
  }
  void send(const std::string& fops) { c.sendMsg(sfopsMsg(fops)); }
  // The next "CFops" payload; announcements on the way are noted. "(none)"
  // when something else ends the wait.
  std::string next() {
    for (int i = 0; i < 200; i++) {
      RfbTestClient::Message m;
      try {
        m = c.readMessage();
      } catch (rfbtest::ClientError& e) {
        return std::string("(error) ") + e.what();
      }
      if (m.type == 17) offered[m.extName] = m.enabled;
      if (m.type == 18 && m.extName == "CFops") return m.text;
      if (m.type == 19) return "(closed) " + m.text;
    }
    return "(none)";
  }
  // Reads until ext's announcement is enabled (or not).
  bool waitOffered(const std::string& ext, bool enabled) {
    for (int i = 0; i < 50; i++) {
      auto it = offered.find(ext);
      if (it != offered.end() && it->second == enabled) return true;
      RfbTestClient::Message m;
      try {
        m = c.readMessage();
      } catch (rfbtest::ClientError&) {
        return false;
      }
      if (m.type == 17) offered[m.extName] = m.enabled;
    }
    return false;
  }
  bool isOffered(const std::string& ext) const {
    auto it = offered.find(ext);
    return it != offered.end() && it->second;
  }

  Fixture& fixture;
  int fd;
  RfbTestClient c;
  std::map<std::string, bool> offered;
};

// The fops reply of the stand-in to body.
inline std::string echoOf(const std::string& body) {
  return fopsMsg("echo", body);
}

}  // namespace fopstest
