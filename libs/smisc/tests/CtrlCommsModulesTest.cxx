// The control channel's server modules on a test core with a real
// io::CtrlComms and socket, and the client helper in forked children: the
// requests, and the peer checks both ways with a child at uid 65534.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "../../score/tests/TestCore.h"
#include "ChildRun.h"
#include "ChildServing.h"
#include "ModuleTestSupport.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "WireMessage.h"
#include "io/CtrlComms.h"
#include "io/FdSelectManager.h"
#include "io/TcpIo.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "os/SystemRoot.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/OutStreamV4.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/SFeatureCtrlCommsMisc.h"
#include "smisc/SFeatureInstanceControl.h"
#include "smisc/SModuleCtrlComms.h"

namespace {

// Both parameters register themselves with the global configuration, which is how the requests
// reach them by name. The leading underscore marks the second as internal: it is missing from the
// full listing.
plat::StringParameter testValue("CtrlTestValue", "A value for the control tests.", "start");
plat::StringParameter hiddenValue("_CtrlTestHidden", "Internal.", "hidden");

// A core with a real control acceptor and counters for the requests.
class CtrlCore : public score_test::TestCore {
 public:
  using score_test::TestCore::TestCore;
  // Gives the modules a real acceptor, so that requests take the whole way through a socket.
  io::CtrlComms* getCtrlComms() override { return &ctrl; }
  // Counts the request and returns, so the test process survives "-stop".
  void stop(const char*) override { stops++; }
  void reload() override {
    reloads++;
    score_test::TestCore::reload();
  }
  void disconnectClient(const char* peer, const char* local) override {
    // Two empty names are recorded as "|".
    disconnects.push_back(std::string(peer) + "|" + local);
  }
  io::CtrlComms ctrl;
  int stops = 0, reloads = 0;
  std::vector<std::string> disconnects;
};

// Runs fn in a child (optionally as uid 65534) while the parent's loop
// serves; what fn returns is the child's output, its exit status 0.
ForkedRun runChild(io::FdSelectManager& loop, uid_t uid, const std::function<std::string()>& fn) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Text still buffered would be copied into the child and could be printed a second time when the
  // child flushes.
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group goes first, since a process that has given up root cannot change its group any
    // more. Without root the change to another uid fails and the child ends with status 3.
    if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
    // With the signal ignored, a write to a channel the server has closed returns an error that
    // can be reported, instead of killing the child.
    signal(SIGPIPE, SIG_IGN);
    std::string out;
    int status = 0;
    // A plat::Exception reaches the parent as text starting with "error: " and status 1; the
    // command tests rely on this form.
    try {
      out = fn();
    } catch (plat::Exception& e) {
      out = std::string("error: ") + e.str();
      status = 1;
    }
    // The parent reads the pipe only after the child has ended, so the output has to fit in the
    // pipe's buffer.
    if (write(fds[1], out.data(), out.size()) != ssize_t(out.size())) status = 4;
    // Leaves without running the exit handlers and static destructors that the child inherited
    // from the test program.
    _exit(status);
  }
  // As long as the parent held this end open, the read loop below would not see the end of the
  // output.
  close(fds[1]);
  ForkedRun r;
  // The server modules live in this process. A plain waitpid would block the loop while the child
  // waits for its answer, and neither would get on.
  const int status = smisc_test::waitServing(loop, pid, std::chrono::seconds(20));
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    r.out.append(buf, size_t(n));
  close(fds[0]);
  // -1 stands for a child that was ended by a signal.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

using rdrtest::wireMessage;

// Reads "getParamResult" on the client's channel.
class ParamReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    // Found is false for a name the server does not know; the reader can thus be used for several
    // requests in a row.
    found = smisc::readGetParamResult(in, value);
    return true;
  }
  bool found = false;
  std::string value;
};

class CtrlCommsModules : public ::testing::Test {
 protected:
  CtrlCommsModules() {
    // A runtime directory of our own that the uid-65534 child may enter.
    pathComponent = "zelctl" + std::to_string(getpid());
    // Has to come before getRuntimeDir, which derives the directory from these names. The process
    // id in the path keeps test programs running at the same time apart.
    os::setAppInfo("zelctltest", "Kovalt", pathComponent.c_str(), nullptr, nullptr);
    runtimeDir = os::getRuntimeDir(nullptr).str();
    listen = std::make_unique<smisc::SModuleCtrlCommsListen>(&core);
    misc = std::make_unique<smisc::SModuleCtrlCommsMisc>(&core);
    config = std::make_unique<smisc::SModuleConfig>(&core);
    // The listener comes up from the event loop and not in the constructor, so a few passes are
    // needed. The tests assert that it is there.
    for (int i = 0; i < 5 && !listen->getListener(); i++)
      loop.processEvents(10);
    path = smisc::ctrlCommsPath(false, nullptr, 0, 0).str();
    // Lets the child with the other uid get as far as the socket; otherwise the directory would
    // refuse it before the server's own check is reached.
    chmod(runtimeDir.c_str(), 0755);
  }
  // The modules go first: rmdir works on an empty directory only, so the socket has to be gone by
  // then. The parameter is global and is set back so that the next test finds "start" again.
  ~CtrlCommsModules() override {
    config.reset();
    misc.reset();
    listen.reset();
    rmdir(runtimeDir.c_str());
    testValue.unset(plat::kPriorityPreference, true);
  }

  // The modules hold a pointer to core, and core a reference to loop, so this order of declaration
  // has to stay.
  io::FdSelectManager loop{true};
  CtrlCore core{loop};
  std::string pathComponent, runtimeDir, path;
  std::unique_ptr<smisc::SModuleCtrlCommsListen> listen;
  std::unique_ptr<smisc::SModuleCtrlCommsMisc> misc;
  std::unique_ptr<smisc::SModuleConfig> config;
};

std::string mapText(const plat::StrCaseMap& map) {
  std::string s;
  for (auto& [k, v] : map)
    s += std::string(k.str()) + "=" + (v.get() ? v.get() : "<null>") + ";";
  return s;
}

TEST_F(CtrlCommsModules, RequestsAndReplies) {
  ASSERT_TRUE(listen->getListener());
  EXPECT_STREQ(listen->getListener()->getPath(), path.c_str());
  uid_t me = geteuid();
  std::string p = path;

  // setConfig: line feed, carriage return and backslash survive; an unknown
  // name is skipped and the rest applied.
  ForkedRun r = runChild(loop, me, [&] {
    // The second argument is the uid the server must have; the constructor throws when it is
    // another.
    smisc::CtrlCommsClientHelper c(p.c_str(), me);
    plat::StrCaseMap set;
    // Given in lower case on purpose: names are matched without regard to case.
    set.set("ctrltestvalue", "a\nb\rc\\d");
    set.set("NoSuchParameterHere", "1");
    smisc::sendSetConfig(c.channel(), set);
    return std::string("sent");
  });
  EXPECT_EQ(r.status, 0) << r.out;
  // The child may be gone before the server has read its message, so the loop runs on until the
  // change shows.
  for (int i = 0; i < 20 && core.configChanges == 0; i++)
    loop.processEvents(10);
  EXPECT_STREQ(testValue.getValueStr().str(), "a\nb\rc\\d");
  // One request gives one notification, however many names it carries.
  EXPECT_EQ(core.configChanges, 1);

  struct Case {
    const char* what;
    // Runs in the child; the text it returns is what comes back through the pipe and is compared.
    std::function<std::string(smisc::CtrlCommsClientHelper&)> request;
    std::string expected;
  };
  // The values expected here were set by the request above, so that step has to come first.
  std::vector<Case> cases = {
      {"one parameter in another case, under its own name",
       [](auto& c) {
         smisc::sendGetConfig(c.channel(), "CTRLTESTVALUE");
         c.waitFor(smisc::kMsgGetConfigReply);
         return mapText(c.config());
       },
       "CtrlTestValue=a\nb\rc\\d;"},
      {"unknown parameter: empty reply",
       [](auto& c) {
         smisc::sendGetConfig(c.channel(), "NoSuchParameterHere");
         c.waitFor(smisc::kMsgGetConfigReply);
         return mapText(c.config());
       },
       ""},
      {"every parameter but the internal ones",
       [](auto& c) {
         smisc::sendGetConfig(c.channel(), nullptr);
         c.waitFor(smisc::kMsgGetConfigReply);
         std::string s = c.config().getValue("CtrlTestValue") ? "has value;" : "no value;";
         s += c.config().getValue("_CtrlTestHidden") ? "has hidden" : "no hidden";
         return s;
       },
       "has value;no hidden"},
      {"no connections",
       [](auto& c) {
         smisc::sendGetConnections(c.channel());
         c.waitFor(smisc::kMsgGetConnectionsReply);
         return std::to_string(c.connections().size());
       },
       "0"},
      {"getParam found and not",
       [](auto& c) {
         // One reader serves both names, which also shows that found does not keep its value from
         // the first reply.
         ParamReader pr;
         c.channel().addReader(smisc::kMsgGetParamResult, &pr);
         std::string s;
         for (const char* name : {"ctrltestvalue", "NoSuchParameterHere"}) {
           c.channel().writeMsg(smisc::kMsgGetParam).writeString8(name);
           c.channel().getOutStream().endMsg(true);
           c.waitFor(smisc::kMsgGetParamResult);
           s += pr.found ? "found:" + pr.value + ";" : "none;";
         }
         // pr is a local of the request and ends before the client does, so the channel must let
         // go of it.
         c.channel().removeReader(&pr);
         return s;
       },
       "found:a\nb\rc\\d;none;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = runChild(loop, me, [&] {
      smisc::CtrlCommsClientHelper client(p.c_str(), me);
      return c.request(client);
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.expected);
  }

  // Requests without a reply.
  r = runChild(loop, me, [&] {
    smisc::CtrlCommsClientHelper c(p.c_str(), me);
    smisc::sendReload(c.channel());
    smisc::sendDisconnClient(c.channel(), "", "");
    smisc::sendDisconnClient(c.channel(), "10.0.0.2::1", "10.0.0.1::2");
    // Sent last because the wait below looks for it: messages of one channel are handled in order,
    // so once the stop is counted the others have been handled too.
    smisc::sendStop(c.channel());
    return std::string();
  });
  EXPECT_EQ(r.status, 0) << r.out;
  for (int i = 0; i < 50 && core.stops == 0; i++)
    loop.processEvents(10);
  EXPECT_EQ(core.reloads, 1);
  EXPECT_EQ(core.stops, 1);
  EXPECT_EQ(core.disconnects, (std::vector<std::string>{"|", "10.0.0.2::1|10.0.0.1::2"}));
}

// The control commands of the command line against the running modules.
std::string runCommand(std::vector<const char*> args) {
  // The cursor walks an argument list like argv, which ends with a null pointer.
  args.push_back(nullptr);
  score::ArgCursor cursor = args.data();
  char* buf = nullptr;
  size_t len = 0;
  // The stream allocates and grows buf itself. Pointer and length can be relied on once the stream
  // is closed, and the buffer has to be freed by the caller.
  FILE* out = open_memstream(&buf, &len);
  std::string text;
  try {
    smisc::SFeatureCtrlCommsMisc::runCommand(cursor, out);
  } catch (...) {
    // The same clean-up on the way out of an exception, which then goes on to runChild and becomes
    // its "error: " text.
    fclose(out);
    free(buf);
    throw;
  }
  fclose(out);
  text.assign(buf, len);
  free(buf);
  return text;
}

TEST_F(CtrlCommsModules, Commands) {
  ASSERT_TRUE(listen->getListener());
  uid_t me = geteuid();
  char file[] = "/tmp/zel-setconfig-XXXXXX";
  int fd = mkstemp(file);
  ASSERT_GE(fd, 0);
  // In the file the line feed, the carriage return and the backslash are escapes of two characters
  // each. The value stored has the real ones, as the check after the loop shows; the unknown name
  // is skipped.
  std::string content = "CtrlTestValue=x\\ny\\rz\\\\w\nNoSuchParameterHere=1\n";
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string out;  // a prefix when it ends in '*'
  };
  // The order counts: the first case reads the value before "-setconfig" changes it, and "-stop"
  // comes last, so the wait below can take it as the sign that all is handled. "-GETCONFIG" shows
  // that the case of an option does not matter.
  std::vector<Case> cases = {
      {{"-getconfig", "ctrltestVALUE"}, 0, "CtrlTestValue=start\n"},
      {{"-GETCONFIG", "NoSuchParameterHere"},
       1,
       "error: The parameter 'NoSuchParameterHere' does not exist"},
      {{"-getconnections"}, 0, "[]\n"},
      {{"-checkServerRunning"}, 0, ""},
      {{"-setconfig"}, 1, "error: Missing argument to '-setconfig'.  *"},
      {{"-setconfig", "/nonexistent/params"}, 1, "error: *"},
      {{"-setconfig", file}, 0, ""},
      {{"-reload"}, 0, ""},
      {{"-disconnect"}, 0, ""},
      {{"-stop"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const char* a : c.args)
      what += std::string(a) + " ";
    SCOPED_TRACE(what);
    ForkedRun r = runChild(loop, me, [&] { return runCommand(c.args); });
    EXPECT_EQ(r.status, c.status) << r.out;
    // The texts of some errors go on with details that are not fixed here, so only the part before
    // the star is compared.
    if (!c.out.empty() && c.out.back() == '*')
      EXPECT_EQ(r.out.substr(0, c.out.size() - 1), c.out.substr(0, c.out.size() - 1));
    else
      EXPECT_EQ(r.out, c.out);
  }
  unlink(file);
  for (int i = 0; i < 50 && core.stops == 0; i++)
    loop.processEvents(10);
  EXPECT_STREQ(testValue.getValueStr().str(), "x\ny\rz\\w");
  EXPECT_EQ(core.reloads, 1);
  EXPECT_EQ(core.stops, 1);
  // "-disconnect" without names sends two empty ones.
  EXPECT_EQ(core.disconnects, (std::vector<std::string>{"|"}));

  // Every parameter, sorted without regard to case, the internal ones left out.
  ForkedRun all = runChild(loop, me, [&] { return runCommand({"-getconfig"}); });
  EXPECT_EQ(all.status, 0);
  // The listing escapes the value again, the reverse of what reading the file did. The line feed
  // in front makes sure that the name starts a line.
  EXPECT_NE(all.out.find("\nCtrlTestValue=x\\ny\\rz\\\\w\n"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("_CtrlTestHidden"), std::string::npos);
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < all.out.size()) {
    size_t end = all.out.find('\n', pos);
    std::string line = all.out.substr(pos, end - pos);
    names.push_back(line.substr(0, line.find('=')));
    pos = end + 1;
  }
  EXPECT_TRUE(
      std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
      }));

  // No server: the commands fail, "-checkServerRunning" with status 1.
  listen.reset();
  ForkedRun none = runChild(loop, me, [&] { return runCommand({"-checkServerRunning"}); });
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out.rfind("error: Contacting Kovalt Server failed: ", 0), 0u) << none.out;
}

// A service whose control socket is gone, or is another account's, cannot
// be reached: the command says so and where to look.
TEST(CtrlCommsService, ACommandSaysALostServiceSocketCannotBeReached) {
  os::setAppInfo("zelctltest", "Kovalt", ("zelsvc" + std::to_string(getpid())).c_str(), nullptr,
                 nullptr);
  io::FdSelectManager loop{true};
  zeltest::TempDir root("zel-ctrl-svc");
  chmod(root.path().c_str(), 0755);  // the other account reaches its socket
  ASSERT_EQ(mkdir((root / "tmp").c_str(), 01777), 0);
  // The mode given to mkdir is cut down by the umask; chmod sets it in full.
  chmod((root / "tmp").c_str(), 01777);
  struct Case {
    const char* name;
    bool othersSocket;
  };
  const Case cases[] = {{"no socket", false}, {"another account's socket", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.othersSocket && geteuid() != 0) continue;  // needs root to be another account
    int other = -1;
    pid_t holder = -1;
    smisc::setCtrlInstance(0, 0);
    // The other root is needed here just to work out the path, and is taken back at once so that
    // the parent goes on with the real one. The child that runs the command sets it again for
    // itself.
    os::setSystemRoot(root.path().c_str());
    const std::string path = smisc::ctrlCommsPath(true, nullptr, 0, 0).str();
    os::setSystemRoot(nullptr);
    if (c.othersSocket) {
      const std::string dir = path.substr(0, path.rfind('/'));
      // Open to all, since the process that has become uid 65534 must be able to create its socket
      // in it.
      mkdir(dir.c_str(), 0777);
      chmod(dir.c_str(), 0777);
      // The holder writes one byte once it is listening, so the command cannot run before the
      // socket is there.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      holder = fork();
      if (holder == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        other = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // One byte less than the array, which was zeroed, so the path stays terminated.
        strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        if (bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(other, 4) != 0)
          _exit(3);
        (void)!write(ready[1], "r", 1);
        // Takes each connection and drops it: not the service.
        for (;;) {
          const int conn = accept(other, nullptr, nullptr);
          if (conn < 0) _exit(0);
          close(conn);
        }
      }
      // With this end closed in the parent, a holder that fails before it is ready gives an end of
      // file and a failed assertion instead of a read that waits for good.
      close(ready[1]);
      char r;
      ASSERT_EQ(read(ready[0], &r, 1), 1);
      close(ready[0]);
    }
    ForkedRun run = runChild(loop, geteuid(), [&] {
      os::setSystemRoot(root.path().c_str());
      // Set in the child, so the mode of the test program itself does not change.
      score::setMode(score::kModeService);
      return runCommand({"-showexistingstatus"});
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("error: Contacting Kovalt Server failed: ", 0), 0u) << run.out;
    // Both cases must end in the same hint, whether the connection fails outright or another
    // account answers.
    EXPECT_NE(run.out.find("a running service whose socket was lost cannot be reached (see its "
                           "log)"),
              std::string::npos)
        << run.out;
    // The holder loops until it is killed. It is reaped before its socket file is removed.
    if (holder > 0) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
      unlink(path.c_str());
    }
  }
}

// A second user-mode start finds the first one, unless "-newinstance".
TEST_F(CtrlCommsModules, SecondUserModeStartFindsTheFirst) {
  ASSERT_TRUE(listen->getListener());
  io::FdSelectManager* l = &loop;
  // Returns "status:output" of one start. Three processes take part: the parent serves the control
  // channel, its child prepares the feature, and a grandchild runs serverStarting, which may end
  // the process and so must not take the reporting child with it.
  auto start = [&](std::vector<const char*> args) {
    return runChild(*l, geteuid(), [&] {
      score::ServerManager server(0, 0);
      auto* f = new smisc::SFeatureInstanceControl(score::SFeatureManager::instance());
      args.push_back(nullptr);
      // Each argument is offered to the feature in turn; one it does not know, such as "-other",
      // has no influence on the result.
      for (score::ArgCursor c = args.data(); *c; c++)
        f->processArg(c);
      fflush(stdout);
      int out[2];
      if (pipe(out) != 0) return std::string("pipe");
      fflush(stdout);
      // The output goes to descriptor 1, so the pipe is put in its place before the fork and the
      // old one is kept for later.
      int saved = dup(1);
      dup2(out[1], 1);
      pid_t pid = fork();
      if (pid == 0) {
        f->serverStarting();
        // _exit does not flush the stream, so without this line the grandchild's output could be
        // lost.
        fflush(stdout);
        _exit(0);
      }
      close(out[1]);
      int status = 0;
      waitpid(pid, &status, 0);
      // Also closes the last write end of the pipe. A start that prints nothing then gives an end
      // of file at the read below and not a wait.
      dup2(saved, 1);
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof(buf));
      return std::to_string(WEXITSTATUS(status)) + ":" + std::string(buf, n > 0 ? size_t(n) : 0);
    });
  };
  ForkedRun r = start({});
  // Status 5 comes from serverStarting itself; when it returns, the grandchild ends with 0.
  EXPECT_EQ(r.out, "5:Existing server found; exiting.\n");
  r = start({"-other", "-NEWINSTANCE"});
  EXPECT_EQ(r.out, "0:");
  // With the listener gone there is no first server left, and a start without "-newinstance" goes
  // ahead.
  listen.reset();
  r = start({});
  EXPECT_EQ(r.out, "0:");
}

// A client of another uid is shut out before any request is read.
TEST_F(CtrlCommsModules, ServerRefusesAnotherUidsClient) {
  ASSERT_TRUE(listen->getListener());
  std::string p = path;
  // Complete, well-formed messages, so that a server that read them would change the value, answer
  // or count a stop. \x0d is 13, the length of "CtrlTestValue"; the literal is split there because
  // the C after it would be taken as another hex digit.
  std::string requests = wireMessage(smisc::kMsgSetConfig, "CtrlTestValue=evil\n") +
                         wireMessage(smisc::kMsgGetConfig, std::string(1, '\0')) +
                         wireMessage(smisc::kMsgGetParam, std::string("\x0d") + "CtrlTestValue") +
                         wireMessage(smisc::kMsgStop, "");
  ForkedRun r = runChild(loop, 65534, [&] {
    // Plain socket calls send the requests at once, without waiting for any check on the client's
    // side.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, p.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      return std::string("connect failed: ") + strerror(errno);
    // The server may have closed the channel already, so a failed write is no error here.
    ssize_t w = write(fd, requests.data(), requests.size());
    (void)w;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof(buf));
    // An end of file and a read error both count as closed; a single byte of reply would count as
    // answered.
    return std::string(n > 0 ? "answered" : "closed");
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "closed");
  // A few more passes, so that a request left waiting somewhere would still show its effect before
  // the checks.
  for (int i = 0; i < 5; i++)
    loop.processEvents(10);
  EXPECT_STREQ(testValue.getValueStr().str(), "start");
  EXPECT_EQ(core.stops, 0);
  EXPECT_EQ(core.configChanges, 0);
}

// A second listener on the same name keeps running without a channel.
TEST_F(CtrlCommsModules, SecondListenerIsRefused) {
  ASSERT_TRUE(listen->getListener());
  // Has to be there before the second module is built, which is when the message may be logged.
  plattest::LogCapture log({"SModuleCtrlCommsListen"});
  // Uses the same loop and the same application names, hence the same socket path as the first
  // listener.
  CtrlCore other(loop);
  smisc::SModuleCtrlCommsListen second(&other);
  for (int i = 0; i < 5; i++)
    loop.processEvents(10);
  EXPECT_FALSE(second.getListener());
  bool found = false;
  for (const std::string& l : log.lines)
    if (l.find("SModuleCtrlCommsListen: Not listening: ") == 0 &&
        l.find("name already bound") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
}

// The client refuses a server of another uid before sending anything.
TEST(CtrlCommsClient, RefusesAnotherUidsServer) {
  char dir[] = "/tmp/zel-ctrlpeer-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  // mkdtemp makes the directory private to its owner, and the server with the other uid has to
  // create its socket in it.
  chmod(dir, 0777);
  std::string p = std::string(dir) + "/ctrl";
  // ready tells the parent that the server is listening; names carries back every byte the server
  // received.
  int ready[2], names[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(names), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A server at uid 65534 that answers the peer check and reports every
    // message name it receives.
    close(ready[0]);
    close(names[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, p.c_str(), sizeof(addr.sun_path) - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 1) != 0)
      _exit(4);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    int c = accept(fd, nullptr, nullptr);
    std::string reply = wireMessage(smisc::kMsgChannelCreds, "");
    char buf[4096];
    ssize_t n;
    std::string got;
    bool answered = false;
    // Collects until the client hangs up. The search runs over all bytes so far, because the
    // message may arrive in pieces, and the answer is sent once.
    while ((n = read(c, buf, sizeof(buf))) > 0) {
      got.append(buf, size_t(n));
      if (!answered && got.find(smisc::kMsgVerifyChannel) != std::string::npos) {
        answered = true;
        if (write(c, reply.data(), reply.size()) < 0) break;
      }
    }
    if (write(names[1], got.data(), got.size()) < 0) _exit(6);
    _exit(0);
  }
  close(ready[1]);
  close(names[1]);
  char c;
  // Waits for the server to listen; connecting earlier would fail for the wrong reason.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::string error;
  try {
    smisc::CtrlCommsClientHelper client(p.c_str(), geteuid());
    // Not reached: the constructor above throws when the uid differs. If it did not, the stop
    // request would show up in the bytes compared below.
    smisc::sendStop(client.channel());
  } catch (plat::Exception& e) {
    error = e.str();
  }
  EXPECT_EQ(error, "namedPipeCredCheck: uid mismatch");
  std::string got;
  char buf[4096];
  ssize_t n;
  // Reads to the end of the pipe, which comes when the server has exited.
  while ((n = read(names[0], buf, sizeof(buf))) > 0)
    got.append(buf, size_t(n));
  int status = 0;
  waitpid(pid, &status, 0);
  // Equality, not a search: beyond the check itself nothing may have been sent.
  EXPECT_EQ(got, wireMessage(smisc::kMsgVerifyChannel, ""));
  close(ready[0]);
  close(names[0]);
  unlink(p.c_str());
  rmdir(dir);
}

// "-stop" in service mode runs as root: a program planted relative to the
// working directory is never run; only an absolute place whose whole path
// root owns.
TEST(StopService, RunsOnlyTrustedAbsolutePrograms) {
  os::setAppInfo("zelstoptest", "Kovalt", "zel", nullptr, nullptr);
  char dir[] = "/tmp/zel-stopsvc-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  mkdir((d + "/zel").c_str(), 0755);
  std::string marker = d + "/ran";
  // Writes a script that appends its arguments to the marker file and exits with the given status.
  // The marker thus shows whether a program ran at all, and with what.
  auto plant = [&](const std::string& file, int status) {
    std::ofstream(file) << "#!/bin/sh\necho \"$@\" >> " << marker << "\nexit " << status << "\n";
    chmod(file.c_str(), 0755);
  };
  plant(d + "/zel/zelservice", 0);
  char cwd[4096];
  // Remembered because the clean-up and the rest of the test need the old working directory back.
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(chdir(dir), 0);
  // Relative names are not places to look.
  EXPECT_FALSE(smisc::stopServiceFrom("zel/zelservice", "/nonexistent/zelservice"));
  // The same question for the built-in places: the program planted below the working directory
  // must not be found through them either.
  EXPECT_FALSE(smisc::stopService());
  // The return value alone would not do, since a program that ran and failed also gives false.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  ASSERT_EQ(chdir(cwd), 0);

  unlink(marker.c_str());
  unlink((d + "/zel/zelservice").c_str());
  rmdir((d + "/zel").c_str());
  rmdir(dir);

  // Root-owned and not writable by others, nor any folder above it (not
  // under the sticky /tmp, nor under a build tree there): run, with its
  // arguments.
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root: only a program that root alone may change runs";
  zeltest::TrustedDir trusted("zel-stopsvc");
  // The place has to meet the same condition as an installed program, root-owned all the way up;
  // where none can be had, this half is skipped with the reason.
  if (!trusted.ok()) ZEL_SKIP_MISSING() << trusted.whyNot();
  std::string t = trusted / "stopsvc";
  ASSERT_EQ(mkdir(t.c_str(), 0755), 0);
  marker = t + "/ran";
  plant(t + "/zelservice", 0);
  plant(t + "/failing", 1);
  // Null for the second place means that there is no other one to try.
  EXPECT_TRUE(smisc::stopServiceFrom((t + "/zelservice").c_str(), nullptr));
  {
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, std::string("stop ") + os::getAppName() + "-serviced");
  }
  // This program does run, but its exit status 1 is passed on as a failure.
  EXPECT_FALSE(smisc::stopServiceFrom((t + "/failing").c_str(), nullptr));
  // Writable by others: refused.
  chmod(t.c_str(), 0777);
  // Removes the trace of the earlier runs, so that the check below speaks about this call alone.
  unlink(marker.c_str());
  EXPECT_FALSE(smisc::stopServiceFrom((t + "/zelservice").c_str(), nullptr));
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// The usage lines of the control commands, with "-setconfig" naming its
// argument in place of the text's conversion.
TEST(CtrlCommsUsage, CommandLines) {
  score::ServerManager server(0, 0);
  auto* f = new smisc::SFeatureCtrlCommsMisc(score::SFeatureManager::instance());
  ::testing::internal::CaptureStdout();
  f->printCommandUsage(stdout, false);
  fflush(stdout);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string setconfig =
      "  -setconfig [FILE]       Set parameters of an existing Kovalt Server from FILE\n"
      "                          (- for standard input).\n";
  EXPECT_NE(out.find(setconfig), std::string::npos) << out;
  // No percent sign may be left anywhere in the text, which would be the mark of a conversion that
  // was not filled in.
  EXPECT_EQ(out.find('%'), std::string::npos) << out;
}

}  // namespace

// "getConnections" against a real server core: viewers over TCP on
// loopback, listed once they are authenticated and no longer once gone.
class CtrlConnections : public ::testing::Test {
 protected:
  CtrlConnections() {
    pathComponent = "zelconn" + std::to_string(getpid());
    // Set before the runtime directory and the socket path are asked for, since both are built
    // from these names.
    os::setAppInfo("zelctltest", "Kovalt", pathComponent.c_str(), nullptr, nullptr);
    runtimeDir = os::getRuntimeDir(nullptr).str();
    listen = std::make_unique<smisc::SModuleCtrlCommsListen>(fixture.core.get());
    misc = std::make_unique<smisc::SModuleCtrlCommsMisc>(fixture.core.get());
    for (int i = 0; i < 5 && !listen->getListener(); i++)
      fixture.loop.processEvents(10);
    path = smisc::ctrlCommsPath(false, nullptr, 0, 0).str();
  }
  ~CtrlConnections() override {
    // Done by hand, because the socket has to be gone before rmdir and the modules must not
    // outlive the fixture's core.
    misc.reset();
    listen.reset();
    rmdir(runtimeDir.c_str());
  }

  struct TcpViewer {
    int fd = -1;
    std::string peer;  // the viewer's end as the server names it
    std::unique_ptr<rfbtest::RfbTestClient> c;
  };

  // Connects over TCP and hands the server's end to the core as the TCP
  // listener would.
  TcpViewer connect() {
    // Ends right after the version exchange. A viewer left in this state is connected but not
    // authenticated, which is how the test gets one that must not be listed.
    TcpViewer v;
    int serverFd = -1;
    v.fd = fixture.listener.connect(&serverFd);
    sockaddr_in mine{};
    socklen_t len = sizeof(mine);
    // The viewer's own address and port are what the server sees as its peer, so the expected name
    // can be built without asking the server.
    getsockname(v.fd, reinterpret_cast<sockaddr*>(&mine), &len);
    v.peer = "127.0.0.1::" + std::to_string(ntohs(mine.sin_port));
    fixture.core->getIoAcceptor()->ioAccept(io::IoPtr(new io::TcpIo(serverFd)));
    fixture.clientFds.push_back(v.fd);
    v.c = std::make_unique<rfbtest::RfbTestClient>(v.fd, fixture.wait());
    v.c->readServerVersion();
    v.c->sendVersion(3, 8);
    return v;
  }
  // Security type None, the result and the init messages.
  void authenticate(TcpViewer& v, const smisc_test::SessionSpec& session) {
    // Names the user, account type and permissions for the coming session. It is shared by all
    // connections and so has to be set before this viewer chooses its security type.
    smisc_test::nextSession() = session;
    const unsigned n = v.c->u8();
    v.c->read(n);
    v.c->write(std::string(1, char(1)));
    ASSERT_EQ(v.c->u32(), 0u);
    // The shared flag 1 asks the server to keep the viewers already connected.
    v.c->sendMsg(rfbtest::Bytes().u8(1).s);
    v.c->readServerInit();
  }
  void leave(TcpViewer& v) {
    // Taken off the fixture's list before it is closed here, so the list does not keep a number
    // that may be given out again.
    std::erase(fixture.clientFds, v.fd);
    close(v.fd);
    v.fd = -1;
    // Waits for the count to drop below 2, which fits the one use here, with two authenticated
    // viewers. With fewer it would return at once, without waiting for the server to notice.
    fixture.runUntil([&] { return fixture.core->getServer()->getAuthenticatedConns().size() < 2; });
  }
  // The records the control channel lists, one "user|display|peer|local|
  // permissions|type" line each.
  std::string listed() {
    const std::string p = path;
    ForkedRun r = runChild(fixture.loop, geteuid(), [&] {
      // The client runs in a child while the parent's loop serves it; used directly in this
      // process it would wait for an answer nobody could send.
      smisc::CtrlCommsClientHelper c(p.c_str(), geteuid());
      smisc::sendGetConnections(c.channel());
      c.waitFor(smisc::kMsgGetConnectionsReply);
      std::string s;
      for (const smisc::ConnRecord& rec : c.connections())
        s += rec.user + "|" + rec.displayName + "|" + rec.peer + "|" + rec.local + "|" +
             rec.permissions + "|" + rec.accountType + "\n";
      return s;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  std::string command() {
    ForkedRun r = runChild(fixture.loop, geteuid(), [] { return runCommand({"-getconnections"}); });
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  // Declared first and so destroyed last: the modules below point to its core.
  smisc_test::CoreFixture fixture;
  std::string pathComponent, runtimeDir, path;
  std::unique_ptr<smisc::SModuleCtrlCommsListen> listen;
  std::unique_ptr<smisc::SModuleCtrlCommsMisc> misc;
};

TEST_F(CtrlConnections, ListsTheAuthenticatedViewers) {
  ASSERT_TRUE(listen->getListener());
  // The server's end of each connection carries the listener's port, so this part is the same for
  // all viewers.
  const std::string local =
      "127.0.0.1::" + std::to_string(ntohs(fixture.listener.address().sin_port));
  EXPECT_EQ(listed(), "");
  EXPECT_EQ(command(), "[]\n");

  TcpViewer alice = connect();
  authenticate(alice, {"alice", "Standard", false, "d"});
  TcpViewer waiting = connect();  // still choosing its security type: not listed
  TcpViewer bob = connect();
  authenticate(bob, {"bob", "ViewOnly", false, "v"});
  const std::string aliceLine =
      "alice|" + alice.peer + " (TCP)|" + alice.peer + "|" + local + "|d|Standard\n";
  const std::string bobLine =
      "bob|" + bob.peer + " (TCP)|" + bob.peer + "|" + local + "|v|ViewOnly\n";
  // The server keeps its newest connection first.
  EXPECT_EQ(listed(), bobLine + aliceLine);

  leave(alice);
  EXPECT_EQ(listed(), bobLine);
  // The command writes for people: the account type and the permission letter become words, and
  // the name "bob" does not appear. The records behind it, compared just above, hold the raw
  // values.
  EXPECT_EQ(command(), "[\n  {\n    \"User\":\"View-only user\",\n    \"Address\":\"" + bob.peer +
                           " (TCP)\",\n    \"Permissions\":\"View-only\"\n  }\n]\n");
}
