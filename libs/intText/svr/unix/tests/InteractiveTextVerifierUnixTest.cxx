// "InteractiveSystemAuth" as the method meets it: the process-wide
// verifier over the check of the form in force, against real PAM through
// the PAM program beside this test program, and over a root-coprocess
// channel in a copy of this program that runs unprivileged.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "LogCapture.h"
#include "PamTestSetup.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "SysauthTestUtil.h"
#include "TextsConn.h"
#include "intText/UiEdit.h"
#include "intText/svr/unix/InteractiveTextVerifierUnix.h"
#include "intText/svr/unix/ItcPamIpc.h"
#include "intText/svr/unix/ItcPamViaHelper.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "rdr/Exception.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/RootCoprocess.h"
#include "sysauth/UnixSession.h"
#include "sysauth/UserPasswdCheck.h"
#include "sysauth/UserPermissions.h"

namespace {

// The PAM settings are the password checks' own: linking those brings
// them into this program, as into the server.
[[maybe_unused]] const auto kPamSettings = &sysauth::choosePasswdCheck;

struct FakeMethod : intText::InteractiveTextVerifierCallback {
  void prompt(const intText::UiElementList& elements, const char* expression, bool) override {
    prompts.push_back(elements);
    expressions.push_back(expression);
  }
  void result(std::unique_ptr<kxauth::SSessionWithPerms> s, const rfb::ConnClose*) override {
    results++;
    session = std::move(s);
  }
  std::vector<intText::UiElementList> prompts;
  std::vector<std::string> expressions;
  int results = 0;
  std::unique_ptr<kxauth::SSessionWithPerms> session;
};

std::unique_ptr<kxexpr::ExpressionSet> answerAll(const intText::UiElementList& elements,
                                                 const std::string& text) {
  auto set = std::make_unique<kxexpr::ExpressionSet>();
  for (const auto& e : elements)
    if (e->code() == intText::UiEdit::kCode)
      set->set(e->id(),
               plat::SharedPtr<kxexpr::ExpressionType>(new kxexpr::ExpressionStr(text.c_str())));
  return set;
}

class VerifierUnixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = pamtest::whatIsMissing();
    if (!missing.empty()) ZEL_SKIP_MISSING() << missing;
    const std::string refused = pamtest::whyProgramRefused();
    if (!refused.empty()) ZEL_SKIP_MISSING() << refused;
    services_.emplace();
  }
  std::optional<pamtest::Services> services_;
};

TEST_F(VerifierUnixTest, ALoginThroughThePamProgram) {
  struct Case {
    const char* name;
    const char* service;       // PamApplicationName
    const char* accountCheck;  // PamAccountCheck
    const char* user;          // typed
    int codes;                 // one-time codes asked for
    const char* session;       // the session's user; null: none
    const char* refusal;       // the text of a refusal raised; null: none
  };
  const Case cases[] = {
      {"a code", "zeltest.otp", "1", "daemon", 1, "daemon", nullptr},
      {"two codes", "zeltest.twice", "1", "bin", 2, "bin", nullptr},
      {"refused", "zeltest.deny", "1", "daemon", 0, nullptr, nullptr},
      {"an expired account", "zeltest.expired", "1", "daemon", 1, nullptr, "Account expired"},
      {"the account rules off", "zeltest.expired", "0", "daemon", 1, "daemon", nullptr},
      // PAM lets in a name that is no account of the system: no session.
      {"no such account", "zeltest.permit", "1", "nosuchuser-zel", 0, nullptr, "nosuchuser-zel"},
  };
  sysauthtest::SyslogCapture syslog;
  sysauthtest::ListInForce list("daemon:f,bin:v");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services_.reset();
    services_.emplace();
    zeltest::ScopedParam service("PamApplicationName", c.service);
    ASSERT_TRUE(service.ok());
    zeltest::ScopedParam accountCheck("PamAccountCheck", c.accountCheck);
    ASSERT_TRUE(accountCheck.ok());
    sysauthtest::syslogLines().clear();
    // Without a coprocess channel (root, or none handed over) the check
    // runs in the PAM program.
    auto* viaHelper = dynamic_cast<intText::ItcPamViaHelper*>(intText::getItcCheck());
    ASSERT_TRUE(viaHelper);
    EXPECT_EQ(viaHelper->service(), c.service);
    EXPECT_EQ(viaHelper->accountCheck(), c.accountCheck[0] == '1');
    auto verifier = intText::InteractiveTextVerifierUnix::instance();
    // The program's answers come through the loop; a refusal closes the
    // connection, with the failure's text logged.
    io::FdSelectManager loop(true);
    plattest::LogCapture log({"InteractiveTextVerifierItc"});
    struct RecordingConn : kxauthtest::TextsConn {
      void authClose(const rfb::ConnClose& reason) override { closes.push_back(reason.message()); }
      std::vector<std::string> closes;
    } conn;
    FakeMethod method;
    auto respond = [&](const std::string& text) {
      const size_t prompts = method.prompts.size();
      verifier->respond(&conn, *answerAll(method.prompts.back(), text));
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (method.prompts.size() == prompts && method.results == 0 && conn.closes.empty() &&
             std::chrono::steady_clock::now() < end)
        loop.processEvents(20);
      return conn.closes.empty();
    };
    verifier->begin(&conn, &method);
    ASSERT_EQ(method.prompts.size(), 1u);
    bool open = respond(c.user);
    for (int i = 0; open && i < c.codes; i++) {
      ASSERT_EQ(method.results, 0);
      ASSERT_EQ(method.prompts.size(), size_t(2 + i));
      EXPECT_EQ(method.expressions.back(), "pam0");
      open = respond(pamtest::code(i));
    }
    if (open) {
      EXPECT_FALSE(c.refusal);
      EXPECT_EQ(method.results, 1);
    } else {
      ASSERT_TRUE(c.refusal) << conn.closes[0];
      const std::string said = conn.closes[0] + "\n" + log.all();
      EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
      EXPECT_EQ(method.results, 0);
    }
    EXPECT_EQ(viaHelper->running(), c.codes > 0 ? 1 : 0);
    if (c.session) {
      ASSERT_TRUE(method.session);
      auto* unix = dynamic_cast<sysauth::UnixSession*>(method.session.get());
      ASSERT_TRUE(unix);
      EXPECT_STREQ(unix->name.str(), c.session);
      ASSERT_EQ(unix->texts.size(), 1u);
      EXPECT_STREQ(unix->texts[0].str(), "InteractiveSystemAuth");
      const kxauth::Permissions expected = sysauth::getUserPermissions(c.session);
      EXPECT_STREQ(unix->permissions.toString(), expected.toString());
      EXPECT_TRUE(sysauthtest::SyslogCapture::has(std::string("session started: user ") +
                                                  c.session + " permissions " +
                                                  expected.toString()));
    } else {
      EXPECT_FALSE(method.session);
    }
    // The method's end stops the run of the PAM program.
    verifier->end(&conn);
    EXPECT_EQ(viaHelper->running(), 0);
  }
}

// In the copy, unprivileged: the check goes over the coprocess channel.
void overTheCoprocess() {
  // The server's event loop serves the coprocess channel between requests.
  io::FdSelectManager loop(true);
  ASSERT_GE(sysauth::rootCoprocessFd(), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  zeltest::ScopedParam service("PamApplicationName", "zelserver.custom");
  ASSERT_TRUE(service.ok());
  zeltest::ScopedParam accountCheck("PamAccountCheck", "0");
  ASSERT_TRUE(accountCheck.ok());
  intText::InteractiveTextCheck* check = intText::getItcCheck();
  auto* ipc = dynamic_cast<intText::ItcPamIpc*>(check);
  ASSERT_TRUE(ipc);
  EXPECT_EQ(intText::getItcCheck(), check);
  EXPECT_EQ(ipc->service(), "zelserver.custom");
  EXPECT_FALSE(ipc->accountCheck());
  auto verifier = intText::InteractiveTextVerifierUnix::instance();
  struct RecordingConn : kxauthtest::TextsConn {
    void authClose(const rfb::ConnClose& reason) override { closes.push_back(reason); }
    std::vector<rfb::ConnClose> closes;
  } conn;
  FakeMethod method;
  verifier->begin(&conn, &method);
  ASSERT_EQ(method.prompts.size(), 1u);
  // The coprocess's refusal comes through the loop and closes the
  // connection.
  verifier->respond(&conn, *answerAll(method.prompts.back(), "daemon"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (conn.closes.empty() && std::chrono::steady_clock::now() < end)
    loop.processEvents(20);
  ASSERT_EQ(conn.closes.size(), 1u) << "no refusal";
  EXPECT_STREQ(conn.closes[0].message(), "Account expired");
  EXPECT_STREQ(conn.closes[0].type(), "AuthDenied");
  EXPECT_EQ(conn.closes[0].code(), 13);
  EXPECT_EQ(method.results, 0);
  verifier->end(&conn);
}

TEST(InteractiveTextVerifierUnix, TheRootCoprocessWhenThereIsOne) {
  if (zeltest::inFreshProcess()) {
    overTheCoprocess();
    return;
  }
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  struct Request {
    std::string name, user, service;
    int accountCheck = -1;
  };
  std::vector<Request> requests;
  // This process plays the coprocess.
  struct Coprocess : io::MsgIpc::Reader {
    explicit Coprocess(std::vector<Request>& r) : requests(r) {}
    bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* c) override {
      Request r;
      r.name = name;
      if (r.name == "ItcPamBegin") {
        r.user = in.readStdString32(1024);
        in.readStdString8();
        r.service = in.readStdString8();
        r.accountCheck = in.readU8();
        rdr::OutStreamV4& os = c->writeMsg("ItcPamBeginResult");
        os.writeU32(uint32_t(intText::InteractiveTextCheck::CONN_CLOSE));
        os.writeString32("Account expired");
        os.writeString8("AuthDenied");
        os.writeU32(13);
        os.endMsg(true);
      }
      requests.push_back(r);
      return true;
    }
    std::vector<Request>& requests;
  };
  zeltest::FreshRun run;
  run.env = {{"ROOT_COPROCESS_FD", std::to_string(fds[1])},
             // The leak checker cannot read the process once its uid changed.
             {"ASAN_OPTIONS", "detect_leaks=0"}};
  run.whileRunning = [&] {
    close(fds[1]);
    io::MsgIpc channel(nullptr, "coprocess", true);
    Coprocess coprocess(requests);
    coprocess.setIpc(&channel);
    for (const char* name : {"ItcPamBegin", "ItcPamContinue", "ItcPamEnd"})
      channel.addReader(name, &coprocess);
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    try {
      for (;;)
        channel.readMessage(nullptr);
    } catch (const rdr::EndOfStream&) {
    }
  };
  zeltest::runInFreshProcess(run);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name, "ItcPamBegin");
  EXPECT_EQ(requests[0].user, "daemon");
  EXPECT_EQ(requests[0].service, "zelserver.custom");
  EXPECT_EQ(requests[0].accountCheck, 0);
}

}  // namespace

// A connection that goes while a step runs in the PAM program gets nothing
// afterwards, and its run stops.
TEST_F(VerifierUnixTest, AConnectionClosedDuringAStepGetsNothing) {
  zeltest::ScopedParam service("PamApplicationName", "zeltest.otp");
  ASSERT_TRUE(service.ok());
  sysauthtest::ListInForce list("daemon:f");
  auto* viaHelper = dynamic_cast<intText::ItcPamViaHelper*>(intText::getItcCheck());
  ASSERT_TRUE(viaHelper);
  auto verifier = intText::InteractiveTextVerifierUnix::instance();
  io::FdSelectManager loop(true);
  kxauthtest::ClosingConn conn("InteractiveSystemAuth");
  FakeMethod method;
  for (int step = 0; step < 2; step++) {
    SCOPED_TRACE(step == 0 ? "the conversation's begin" : "an answer");
    verifier->begin(&conn, &method);
    ASSERT_EQ(method.prompts.size(), 1u);
    if (step == 1) {
      verifier->respond(&conn, *answerAll(method.prompts.back(), "daemon"));
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (method.prompts.size() == 1 && conn.closes.empty() &&
             std::chrono::steady_clock::now() < end)
        loop.processEvents(20);
      ASSERT_EQ(method.prompts.size(), 2u);
      verifier->respond(&conn, *answerAll(method.prompts.back(), pamtest::code(0)));
    } else {
      verifier->respond(&conn, *answerAll(method.prompts.back(), "daemon"));
    }
    const size_t prompts = method.prompts.size();
    // The method's end, as its connection closes.
    verifier->end(&conn);
    for (int i = 0; i < 50; i++)
      loop.processEvents(20);
    EXPECT_EQ(method.prompts.size(), prompts);
    EXPECT_EQ(method.results, 0);
    EXPECT_TRUE(conn.closes.empty());
    EXPECT_EQ(viaHelper->running(), 0);
    method.prompts.clear();
    method.expressions.clear();
  }
}
