// The acceptors against a real KDC: tickets from kinit, tokens from the
// viewer's side of GSSAPI, the server's key from a keytab.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "StepsOnLoop.h"
#include "SysauthTestUtil.h"
#include "TempDir.h"
#include "TestKdc.h"
#include "TrustedDir.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "plat/Timer.h"
#include "sso/AcceptorFactoryGss.h"
#include "sso/AcceptorGss.h"
#include "sso/GaiDirect.h"
#include "sso/GaiIpc.h"
#include "sso/GssApi.h"

namespace {

// nobody is an account on every Debian system, so its principal maps to
// a real local user.
const char kUser[] = "nobody";
// Both the local and the foreign-realm principal get this one password, because ticket() passes it
// to kinit whichever of them is asked for.
const char kPassword[] = "nobody-password";
// These ids have to match the account named by kUser: cacheFile() builds the expected file name
// from the uid, and the ownership checks compare against both.
const uid_t kUserUid = 65534;
const gid_t kUserGid = 65534;

// One KDC serves the whole suite, while the library folder and the loop are new for each test. The
// tests play both sides: ticket() obtains the viewer's credentials, ssotest::Initiator turns them
// into tokens, and the code under test accepts those.
class Kdc : public ::testing::Test {
 protected:
  // A KDC that cannot be started leaves kdc null and the reason in why. That fails nothing here;
  // SetUp then skips each test with that reason.
  static void SetUpTestSuite() {
    // A name that was set earlier in the process is kept.
    if (!os::hasAppName()) os::setAppName("zel_sso_tests");
    kdc = ssotest::TestKdc::startWith(
              [](ssotest::TestKdc& k) {
                k.addPrincipal(kUser, kPassword);
                // The same user name in the other realm, so that the mapping tests differ only in
                // the realm.
                k.addPrincipal(std::string(kUser) + "@" + k.foreignRealm(), kPassword);
                // The KDC issues tickets for this service, but the acceptor's keytab has no key
                // for it, which gives BadTokensAreRefusedWithTheLibraryText a genuine ticket that
                // cannot be accepted.
                k.addServicePrincipal("HOST/elsewhere.invalid");
              },
              why)
              .release();
  }
  // release() in SetUpTestSuite gave up the smart pointer's ownership, so the object is deleted
  // here. Deleting null after a failed start does nothing.
  static void TearDownTestSuite() {
    delete kdc;
    kdc = nullptr;
  }
  // The library is linked into the folder before the folder is announced as the configuration
  // folder. A failed assertion here keeps the test body from running.
  void SetUp() override {
    if (!kdc) ZEL_SKIP_MISSING() << "a KDC: " << why;
    if (!config.ok()) ZEL_SKIP_MISSING() << config.whyNot();
    ASSERT_TRUE(ssotest::TestKdc::linkSsoLib(config.path()));
    sso::setSsoConfigDirForTests(config.path().c_str());
  }
  // Runs before the fixture's members are destroyed, so the override is gone before the folder it
  // names.
  void TearDown() override { sso::setSsoConfigDirForTests(nullptr); }

  std::string ticket(const std::string& principal = kUser, bool forwardable = true) {
    return kdc->kinit(principal, kPassword, forwardable);
  }

  // The first token of a viewer with the ticket in ccache.
  std::vector<uint8_t> firstToken(const std::string& ccache, const std::string& target,
                                  bool delegate = false) {
    // The empty step starts the exchange. The viewer is gone when this returns, so a token made
    // here suits tests that do not have the viewer check the server's reply.
    ssotest::Initiator viewer(ccache, target, delegate);
    return viewer.step({});
  }

  // Runs a whole exchange on impl; the viewer checks the server's reply.
  void exchange(sso::GssAcceptorImpl& impl, uint32_t id, const std::string& ccache, bool delegate,
                sso::GssAcceptResult& result) {
    // The id must come from the same impl. A failed assertion in this helper returns only from the
    // helper, so the calling test goes on with its own checks on result.
    ssotest::Initiator viewer(ccache, kdc->servicePrincipal(), delegate);
    std::vector<uint8_t> token = viewer.step({});
    ssotest::accept(loop, impl, id, token.size(), token.data(), result);
    ASSERT_TRUE(result.complete);
    viewer.step(result.reply);
    EXPECT_TRUE(viewer.complete());
  }

  static ssotest::TestKdc* kdc;
  static std::string why;
  zeltest::TrustedDir config{"zel-ssolib"};
  io::FdSelectManager loop{true};
};

ssotest::TestKdc* Kdc::kdc = nullptr;
std::string Kdc::why;

// Crosses two realms with the lookup switched on and off. Only the local principal with the lookup
// on becomes a plain account name; the other three cases keep the full principal as the user.
TEST_F(Kdc, PrincipalMapsToLocalAccount) {
  struct Case {
    const char* what;
    bool foreign;
    const char* lookup;  // GssLookupLocalName
    std::string user;
    std::vector<std::string> messages;
  };
  const std::string local = std::string(kUser) + "@" + kdc->realm();
  const std::string foreign = std::string(kUser) + "@" + kdc->foreignRealm();
  // The messages are compared as a complete list in order. For the foreign realm with the lookup
  // on, that means one message for each of the two failed mapping attempts and then the fallback,
  // with the libraries' own wording included.
  const std::vector<Case> cases = {
      {"the realm's principal", false, "1", kUser, {}},
      {"no lookup",
       false,
       "0",
       local,
       {"Using principal name as account name because GssLookupLocalName is false"}},
      {"a foreign realm's principal",
       true,
       "1",
       foreign,
       {"Failed to map \"" + foreign +
            "\" to local account name using gss_localname(): localname: The operation or "
            "option is not available or unsupported: No such file or directory "
            "(00100000:00000002, 2)",
        "Failed to map \"" + foreign +
            "\" to local account using krb5_aname_to_localname(): krb5_aname_to_localname: "
            "No translation available for requested principal (-1765328208)",
        "Falling back to using principal name as account name"}},
      {"a foreign realm's principal, no lookup",
       true,
       "0",
       foreign,
       {"Using principal name as account name because GssLookupLocalName is false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam lookup("GssLookupLocalName", c.lookup);
    sso::GaiDirect direct;
    uint32_t id = direct.newContext();
    sso::GssAcceptResult result;
    exchange(direct, id, ticket(c.foreign ? foreign : kUser), false, result);
    EXPECT_EQ(result.principal.str(), c.foreign ? foreign : local);
    EXPECT_EQ(result.user.str(), c.user);
    EXPECT_EQ(result.errorMsgs, c.messages);
    // The viewer can verify the server only with mutual authentication. The delegation flag must
    // be missing because exchange() was told not to delegate.
    EXPECT_TRUE(result.flags & GSS_C_MUTUAL_FLAG);
    EXPECT_FALSE(result.flags & GSS_C_DELEG_FLAG);
  }
}

TEST_F(Kdc, AcceptorMakesTheSessionOfTheMappedUser) {
  zeltest::ScopedParam check("PamAccountCheck", "0");
  sysauthtest::SyslogCapture syslog;
  struct Case {
    const char* what;
    const char* lookup;
    bool foreign;
    const char* user;     // of the session; null: refused
    const char* refusal;  // the start of the refusal's text
  };
  const Case cases[] = {
      {"a good ticket", "1", false, kUser, nullptr},
      {"no lookup: the principal is no account", "0", false, nullptr,
       "getpwnam(nobody@ZEL.TEST): account not found"},
      {"a foreign realm", "1", true, nullptr, "getpwnam(nobody@OTHER.TEST): account not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam lookup("GssLookupLocalName", c.lookup);
    sso::GaiDirect direct;
    sso::AcceptorGss acceptor(&direct);
    std::string cc = ticket(c.foreign ? std::string(kUser) + "@" + kdc->foreignRealm() : kUser);
    ssotest::Initiator viewer(cc, kdc->servicePrincipal(), false);
    std::vector<uint8_t> token = viewer.step({});
    // Filled with stale bytes on purpose: the viewer completes below only if the acceptor replaced
    // them with its own reply.
    std::vector<uint8_t> reply{1, 2, 3};
    plattest::LogCapture log({"AcceptorGss"});
    try {
      auto session = ssotest::acceptToken(loop, acceptor, token.size(), token.data(), reply);
      // Catches a case that should have been refused but yielded a session; the check at the start
      // of the handler catches the opposite.
      ASSERT_NE(c.user, nullptr);
      ASSERT_TRUE(session);
      EXPECT_EQ(session->name.str(), std::string(c.user));
      viewer.step(reply);
      EXPECT_TRUE(viewer.complete());
      EXPECT_TRUE(log.has("AcceptorGss: Mapped principal \"nobody@" + kdc->realm() +
                          "\" to user \"nobody\""))
          << log.all();
      EXPECT_TRUE(log.has("AcceptorGss: Accepted Kerberos token, flags = MUTUAL CONF INTEG"))
          << log.all();
    } catch (plat::Exception& e) {
      ASSERT_NE(c.refusal, nullptr) << e.message();
      // rfind with position 0 can match only at the very start, so this tests for a prefix without
      // searching the rest of the text.
      EXPECT_EQ(std::string(e.message()).rfind(c.refusal, 0), 0u) << e.message();
    }
  }
}

// Each token is wrong in its own way, and the refusal must carry the library's explanation, not
// just a general failure.
TEST_F(Kdc, BadTokensAreRefusedWithTheLibraryText) {
  struct Case {
    const char* what;
    const char* text;  // a part of the refusal
  };
  const Case cases[] = {
      {"a ticket for another service",
       ": Request ticket server HOST/elsewhere.invalid@ZEL.TEST not found in keytab (ticket "
       "kvno 1) (000d0000:96c73a23, -1765328349)"},
      {"a replayed token", ": Request is a replay (000d0000:96c73a22, -1765328350)"},
      {"garbage",
       "accept_sec_context: An unsupported mechanism was requested (00010000:00000000, 0)"},
  };
  std::string cc = ticket();
  std::vector<uint8_t> good = firstToken(cc, kdc->servicePrincipal());
  {
    // Accepts the good token once, so that presenting it again below is a replay. The second
    // attempt uses another GaiDirect, so the detection has to reach beyond a single object.
    sso::GaiDirect direct;
    sso::GssAcceptResult result;
    direct.accept(direct.newContext(), good.size(), good.data(), result);
    ASSERT_TRUE(result.complete);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string w = c.what;
    std::vector<uint8_t> token;
    // Made from the same credentials cache as the good token, so only the target service differs.
    if (w == "a ticket for another service")
      token = firstToken(cc, "HOST/elsewhere.invalid@" + kdc->realm());
    if (w == "a replayed token") token = good;
    if (w == "garbage") token = {0x60, 0x05, 0x06, 0x03, 0x2a, 0x86, 0x48};
    sso::GaiDirect direct;
    sso::GssAcceptResult result;
    try {
      direct.accept(direct.newContext(), token.size(), token.data(), result);
      ADD_FAILURE() << "accepted";
    } catch (sso::GssApi::Error& e) {
      // The detail is searched for anywhere in the message, while the next check pins the name of
      // the failing call to the start.
      EXPECT_NE(std::string(e.message()).find(c.text), std::string::npos) << e.message();
      EXPECT_EQ(std::string(e.message()).rfind("accept_sec_context: ", 0), 0u);
    }
  }
}

// A folder like /tmp: everyone may write, the sticky bit keeps files apart.
struct SharedTmp {
  // The member dir is constructed before this body runs, so the folder already exists when its
  // mode changes.
  SharedTmp() { chmod(dir.path().c_str(), 01777); }
  zeltest::TempDir dir{"zel-krb5cc"};
};

// Gives krb5cc_65534 in the shared folder, the name expected once $UID in KerberosCacheName has
// been replaced by the user's uid.
std::string cacheFile(const SharedTmp& tmp) {
  return tmp.dir / ("krb5cc_" + std::to_string(kUserUid));
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// fails when the file is missing.
std::string readAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The library's own files may not answer (here its trace file, a pipe
// that nobody reads yet, as a file on a stalled share would hold it): the
// step waits off the loop, whose timers fire meanwhile, and ends once the
// file answers.
TEST_F(Kdc, AcceptStepsLeaveTheLoopFree) {
  // The token is made before KRB5_TRACE points to the pipe; otherwise the viewer's side would
  // trace into it as well and could block this thread before a reader exists.
  std::vector<uint8_t> token = firstToken(ticket(), kdc->servicePrincipal());
  zeltest::TempDir stall("zel-stall");
  const std::string fifo = stall / "trace";
  // Opening a pipe for writing blocks until someone opens it for reading, which is what stalls the
  // step.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  zeltest::ScopedEnv stalled("KRB5_TRACE", fifo.c_str());
  sso::GaiDirect direct;
  uint32_t id = ssotest::newContext(loop, direct);
  // told and error are plain variables that the loop below reads without a lock, so the test
  // depends on the callback running in the thread that processes the loop.
  bool told = false;
  std::exception_ptr error;
  // Shared ownership keeps the result alive for the step while it works away from this thread.
  auto result = std::make_shared<sso::GssAcceptResult>();
  auto request =
      direct.beginAccept(id, token.size(), token.data(), result, [&](std::exception_ptr e) {
        told = true;
        error = e;
      });
  // The file is read once the loop's timer fired (or after 10 s, so that a
  // step that holds the loop fails instead of hanging).
  std::atomic<bool> answer{false}, stop{false};
  // Leaves the pipe unopened until answer is set, then drains it, and opens it again whenever the
  // writers have gone, because the library may open its trace file more than once.
  std::thread reader([&] {
    const auto late = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop) {
      if (std::chrono::steady_clock::now() > late) answer = true;
      // O_NONBLOCK lets the open succeed with no writer present. A blocking open could wait
      // forever, and the join below with it.
      int fd = answer ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      char buf[4096];
      // A result of 0 means that no writer has the pipe open and ends this round. A negative
      // result, as when a writer is connected but has sent nothing yet, leads to another try after
      // a millisecond.
      while (!stop && read(fd, buf, sizeof buf) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      close(fd);
    }
  });
  struct Tick : plat::Timer::Callback {
    Tick(std::atomic<bool>& a, const bool& t) : answer(a), told(t) {}
    bool handleTimeout(plat::Timer*) override {
      // Recorded before answer is set, so it shows whether the step had already ended while the
      // pipe was still unread.
      toldWhenFired = told;
      fired = true;
      answer = true;
      return false;
    }
    std::atomic<bool>& answer;
    const bool& told;
    bool fired = false;
    bool toldWhenFired = false;
  } tick(answer, told);
  plat::Timer timer(&tick);
  timer.start(1);
  // Longer than the reader's 10 seconds, so a step that holds the loop is released first and the
  // test fails on its expectations.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!told && std::chrono::steady_clock::now() < end)
    loop.processEvents(5);
  // Its teardown writes to the file too.
  direct.deleteContext(id);
  // Set only after deleteContext, which still needs a reader on the pipe.
  stop = true;
  reader.join();
  EXPECT_TRUE(tick.fired);
  EXPECT_FALSE(tick.toldWhenFired);
  // Asserted only after the join: returning early with the thread still joinable would terminate
  // the whole process.
  ASSERT_TRUE(told);
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const plat::Exception& e) {
      FAIL() << e.message();
    }
  }
  EXPECT_TRUE(result->complete);
  EXPECT_EQ(result->user.str(), std::string(kUser));
}

// The delegated credentials are written with the user's identity: root
// never writes into or hands over a file or folder that someone else chose.
TEST_F(Kdc, DelegatedCredentialsBelongToTheUser) {
  // Changing file owners and taking on another user's identity both need root.
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to store credentials for another user";
  struct Case {
    const char* what;
    const char* before;   // "none", "user file", "root file", "link", "closed folder"
    const char* refusal;  // a part of the refusal's text; null: stored
  };
  const Case cases[] = {
      {"a fresh cache", "none", nullptr},
      {"the user's own old cache", "user file", nullptr},
      {"a file of someone else", "root file", "is not the user's own file"},
      {"a link someone planted", "link", "is not the user's own file"},
      {"a folder the user may not write", "closed folder", "krb5_cc_initialize: "},
  };
  zeltest::ScopedParam lookup("GssLookupLocalName", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SharedTmp tmp;
    std::string before = c.before;
    std::string folder = tmp.dir.path();
    if (before == "closed folder") {
      folder = tmp.dir / "root-only";
      // Owned by root with mode 0755, so the user can enter the folder but cannot create a file in
      // it.
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    std::string file = folder + "/krb5cc_" + std::to_string(kUserUid);
    zeltest::ScopedParam name("KerberosCacheName", ("FILE:" + folder + "/krb5cc_$UID").c_str());
    // The target of the planted link. It exists in every case and is checked at the end of each,
    // so a write that strays there is noticed.
    const std::string victim = tmp.dir / "victim";
    std::ofstream(victim) << "root's own\n";
    if (before == "user file") {
      // The temporary stream is closed at the end of this statement, so the content is written
      // before the owner changes.
      std::ofstream(file) << "old";
      ASSERT_EQ(chown(file.c_str(), kUserUid, kUserGid), 0);
    }
    if (before == "root file") std::ofstream(file) << "root's own\n";
    if (before == "link") {
      ASSERT_EQ(symlink(victim.c_str(), file.c_str()), 0);
      // lchown changes the link and not its target. The link then belongs to the user, so its
      // owner alone gives no ground for the refusal.
      ASSERT_EQ(lchown(file.c_str(), kUserUid, kUserGid), 0);
    }
    sso::GaiDirect direct;
    uint32_t id = direct.newContext();
    sso::GssAcceptResult result;
    // The exchange has to complete with delegation first, since saveDelegCreds stores what this
    // context received.
    exchange(direct, id, ticket(), true, result);
    ASSERT_TRUE(result.flags & GSS_C_DELEG_FLAG);
    try {
      EXPECT_EQ(direct.saveDelegCreds(id).str(), "FILE:" + file);
      EXPECT_EQ(c.refusal, nullptr) << "stored";
      struct stat st;
      // lstat looks at the entry itself, so a symbolic link would not pass for the regular file it
      // points to.
      if (!c.refusal && lstat(file.c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, kUserUid);
        EXPECT_EQ(st.st_gid, kUserGid);
        // No permission for group or others: 0600 passes, while 0644 leaves 0044 and fails.
        EXPECT_EQ(st.st_mode & 0077, 0u);
        // A cache the viewer's ticket can be used from.
        ssotest::Initiator again("FILE:" + file, kdc->servicePrincipal(), false);
        EXPECT_FALSE(again.step({}).empty());
      } else if (!c.refusal) {
        ADD_FAILURE() << "no cache file";
      }
    } catch (plat::Exception& e) {
      ASSERT_NE(c.refusal, nullptr) << e.message();
      EXPECT_NE(std::string(e.message()).find(c.refusal), std::string::npos) << e.message();
    }
    EXPECT_EQ(readAll(victim), "root's own\n");
    struct stat vst;
    ASSERT_EQ(stat(victim.c_str(), &vst), 0);
    EXPECT_EQ(vst.st_uid, 0u);
    if (before == "root file") {
      EXPECT_EQ(readAll(file), "root's own\n");
      struct stat st;
      ASSERT_EQ(lstat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u);
    }
    if (before == "closed folder") {
      EXPECT_NE(access(file.c_str(), F_OK), 0) << "made where the user may not write";
    }
    // The identity is back: root can write where the user cannot.
    EXPECT_EQ(int(setfsuid(uid_t(-1))), 0);
  }
}

// The switch decides only whether the credentials are stored. In both cases the session is made
// and the receipt of the credentials is logged.
TEST_F(Kdc, SavingDelegatedCredentialsCanBeOff) {
  zeltest::ScopedParam check("PamAccountCheck", "0");
  sysauthtest::SyslogCapture syslog;
  struct Case {
    const char* save;
    bool stored;
  };
  for (const Case& c : {Case{"1", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.save);
    SharedTmp tmp;
    zeltest::ScopedParam save("KerberosSaveDelegatedCreds", c.save);
    zeltest::ScopedParam name("KerberosCacheName",
                              ("FILE:" + tmp.dir.path() + "/krb5cc_$UID").c_str());
    sso::GaiDirect direct;
    sso::AcceptorGss acceptor(&direct);
    ssotest::Initiator viewer(ticket(), kdc->servicePrincipal(), true);
    std::vector<uint8_t> token = viewer.step({}), reply;
    plattest::LogCapture log({"AcceptorGss"});
    auto session = ssotest::acceptToken(loop, acceptor, token.size(), token.data(), reply);
    ASSERT_TRUE(session);
    EXPECT_TRUE(log.has("AcceptorGss: Received delegated creds")) << log.all();
    // Compares presence with the expectation, so with saving off a log line that claims a save
    // fails the test too.
    EXPECT_EQ(log.has("AcceptorGss: Saved delegated creds to \"FILE:" + cacheFile(tmp) + "\""),
              c.stored)
        << log.all();
    EXPECT_EQ(access(cacheFile(tmp).c_str(), F_OK) == 0, c.stored);
  }
}

// A ticket whose time is over by the time its token arrives. Real time is
// the behaviour: the KDC and the acceptor read the system clock.
TEST_F(Kdc, ExpiredTicketIsRefused) {
  // The ticket lasts 2 seconds and the allowed skew is 1, so it is refused after 3; the wait of
  // 4.5 seconds leaves a margin. The token is made before the wait, while the ticket is still
  // valid.
  std::string cc = kdc->kinit(kUser, kPassword, true, 2);
  std::vector<uint8_t> token = firstToken(cc, kdc->servicePrincipal());
  // Past the end of the ticket and the library's allowance for clock skew,
  // which the test realm sets to one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  sso::GaiDirect direct;
  sso::GssAcceptResult result;
  try {
    direct.accept(direct.newContext(), token.size(), token.data(), result);
    ADD_FAILURE() << "accepted";
  } catch (sso::GssApi::Error& e) {
    EXPECT_NE(std::string(e.message()).find("Ticket expired"), std::string::npos) << e.message();
  }
}

// The coprocess's side in a child process, as root coprocesses run it.
struct Coprocess {
  // Both processes start with both ends of the pair, and each closes the one it does not use. If a
  // spare copy stayed open, the other side's closing would not show up as the end of the stream.
  Coprocess() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      {
        // The inner scope destroys the server, channel and loop before _exit, which runs no
        // destructors.
        io::FdSelectManager childLoop(true);
        io::MsgIpc serving(nullptr, "gss-coprocess", true);
        serving.ioAccept(io::IoPtr(new io::FdIo(fds[1], true, false, 30000)));
        sso::GaiServer server(&serving);
        try {
          serving.readUntilEnd();
        } catch (...) {
        }
      }
      // Leaves without returning into the test runner and without running the exit handlers copied
      // from the parent.
      _exit(0);
    }
    close(fds[1]);
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0], true, false, 30000)));
  }
  ~Coprocess() {
    // Closing the channel ends readUntilEnd in the child. Waiting first would block on a child
    // that is still serving.
    channel.close(false);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  io::MsgIpc channel{nullptr, "root"};
  pid_t pid = -1;
};

TEST_F(Kdc, ThroughTheCoprocess) {
  SharedTmp tmp;
  zeltest::ScopedParam name("KerberosCacheName",
                            ("FILE:" + tmp.dir.path() + "/krb5cc_$UID").c_str());
  zeltest::ScopedParam lookup("GssLookupLocalName", "1");
  // The fork copies the parameters as they are now, so they have to be set above; a later change
  // in the parent would not reach the child.
  Coprocess coprocess;
  sso::GaiIpc gai(&coprocess.channel);
  uint32_t first = ssotest::newContext(loop, gai);
  uint32_t id = ssotest::newContext(loop, gai);
  EXPECT_EQ(id, first + 1);
  // This id is used again below as the deleted context that must be refused.
  gai.deleteContext(first);
  gai.deleteContext(9999);  // unknown: nothing happens
  sso::GssAcceptResult result;
  result.reply.assign(500, 7);  // replaced
  exchange(gai, id, ticket(), true, result);
  EXPECT_EQ(result.user.str(), std::string(kUser));
  EXPECT_EQ(result.principal.str(), std::string(kUser) + "@" + kdc->realm());
  EXPECT_TRUE(result.flags & GSS_C_DELEG_FLAG);
  EXPECT_TRUE(result.errorMsgs.empty());
  if (geteuid() == 0) {
    EXPECT_EQ(ssotest::saveDelegCreds(loop, gai, id).str(), "FILE:" + cacheFile(tmp));
    struct stat st;
    ASSERT_EQ(lstat(cacheFile(tmp).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUserUid);
  }
  // Failures come back with their message and type.
  struct Case {
    const char* what;
    uint32_t id;
    const char* message;
    const char* type;
  };
  // The failure is raised in the child and rebuilt here from its message and type. The GSSAPI
  // error arrives with an empty type, so it is caught as a plain plat::Exception.
  const Case cases[] = {
      {"a deleted context", first, "Assertion 'i != contexts.end()' failed at", "AssertionFail"},
      {"a bad token", id, "accept_sec_context: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t junk[] = {0x60, 0x01, 0x00};
    try {
      ssotest::accept(loop, gai, c.id, sizeof junk, junk, result);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()).rfind(c.message, 0), 0u) << e.message();
      EXPECT_STREQ(e.type(), c.type);
    }
  }
  // The channel still serves after failures.
  EXPECT_GT(ssotest::newContext(loop, gai), id);
}

// The process's factory: in process here (root, no coprocess channel),
// the same object on every call, and its acceptors take real tickets
// under the account rules in force.
TEST_F(Kdc, ProcessFactoryAcceptsUnderTheAccountRules) {
  // Unlike the other session tests, this one leaves PamAccountCheck alone, so the account check
  // runs as currently configured.
  sysauthtest::SyslogCapture syslog;
  sso::AcceptorFactoryGss* factory = sso::AcceptorFactoryGss::get();
  ASSERT_EQ(factory, sso::AcceptorFactoryGss::get());
  std::unique_ptr<sso::Acceptor> acceptor = factory->createAcceptor(nullptr, "Kerberos");
  ssotest::Initiator viewer(ticket(), kdc->servicePrincipal(), false);
  std::vector<uint8_t> token = viewer.step({}), reply;
  auto session = ssotest::acceptToken(loop, *acceptor, token.size(), token.data(), reply);
  ASSERT_TRUE(session);
  EXPECT_STREQ(session->name.str(), kUser);
  // Checked before the viewer's step, because an empty input is what starts an exchange and not an
  // answer to one.
  ASSERT_FALSE(reply.empty());
  viewer.step(reply);
  EXPECT_TRUE(viewer.complete());
}

}  // namespace
