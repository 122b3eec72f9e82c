// "UpcPam" and "UacPam" served by the coprocess's handlers on a thread,
// asked by the server's clients over a real socket pair, with real PAM run
// by the stand-in PAM program beside this test program.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <memory>
#include <string>

#include "CheckOnLoop.h"
#include "CoprocessHarness.h"
#include "PamServices.h"
#include "Skip.h"
#include "TempDir.h"
#include "kxauth/TooManySecFail.h"
#include "loc/Localize.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "sysauth/UpcIpc.h"
#include "sysauth/UpcPamViaHelper.h"
#include "sysauth/unix/BaseCoprocessUpc.h"
#include "sysauth/unix/BlocklistCheck.h"
#include "sysauth/unix/RootCoprocessUacPam.h"
#include "sysauth/unix/RootCoprocessUpcPam.h"

namespace {

constexpr long kUid = 4545;

struct Handlers {
  Handlers(io::MsgIpc* channel, long uid) : upc(channel, uid), uac(channel) {}
  sysauth::RootCoprocessUpcPam upc;
  sysauth::RootCoprocessUacPam uac;
};

coptest::Handlers both(io::MsgIpc* channel) { return coptest::keep<Handlers>(channel, kUid); }

// What a check answered: "true", "false", or the exception's kind and texts.
struct Outcome {
  std::string result;
  std::string message;
  std::string type;
  int code = 0;
  std::string user;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.result << " [" << o.type << "] " << o.message << " code " << o.code << " user "
            << o.user;
}

Outcome run(sysauth::UserPasswdCheck& check, std::string user, const char* password) {
  Outcome o;
  try {
    o.result = sysauthtest::checkOnLoop(check, user, password) ? "true" : "false";
    o.user = user;
  } catch (const rfb::ConnClose& e) {
    o = {"ConnClose", e.message(), e.type(), e.code(), ""};
  } catch (const sysauth::UserPasswdCheck::NotAvailable& e) {
    o = {"NotAvailable", e.message(), e.type(), 0, ""};
  } catch (const plat::Exception& e) {
    o = {"Exception", e.message(), e.type(), 0, ""};
  }
  return o;
}

class CoprocessUpc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = coptest::whyNoPam();
    if (!why.empty()) ZEL_SKIP_MISSING() << why;
    pam = std::make_unique<coptest::PamServices>();
    sysauth::BlocklistCheck::setDirForTests(blockDir().c_str());
  }
  void TearDown() override { sysauth::BlocklistCheck::setDirForTests(nullptr); }

  std::string blockDir() const { return tmp / "auth"; }
  std::string blockFile() const { return blockDir() + "/" + std::to_string(kUid); }
  long long blockBytes() const {
    struct stat st;
    return stat(blockFile().c_str(), &st) == 0 ? (long long)st.st_size : -1;
  }
  void ageBlockFile(int seconds) {
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ASSERT_EQ(utimes(blockFile().c_str(), tv), 0);
  }

  zeltest::TempDir tmp{"zel-copupc"};
  std::unique_ptr<coptest::PamServices> pam;
};

struct CheckCase {
  const char* what;
  bool account;  // UacPam, else UpcPam
  const char* service;
  bool accountCheck;
  const char* password;
};
const CheckCase kChecks[] = {
    {"right password", false, "zeltest", true, coptest::kPamPassword},
    {"wrong password", false, "zeltest", true, "guess"},
    {"denied", false, "zeltest.deny", true, coptest::kPamPassword},
    {"expired, rules applied", false, "zeltest.expired", true, coptest::kPamPassword},
    {"expired, rules not applied", false, "zeltest.expired", false, coptest::kPamPassword},
    {"system error", false, "zeltest.syserr", true, coptest::kPamPassword},
    {"account allowed", true, "zeltest", false, ""},
    {"account expired", true, "zeltest.expired", false, ""},
    {"account denied", true, "zeltest.deny", false, ""},
};

// The coprocess answers as the PAM program does when the server runs it
// itself: the same outcome, and failures with the same kind and texts.
TEST_F(CoprocessUpc, AnswersAsThePamProgramDoes) {
  coptest::Coprocess cop(both);
  cop.channel.setPaused(false);  // the checks are read on the loop
  sysauth::UpcPamIpc upc(&cop.channel);
  sysauth::UacPamIpc uac(&cop.channel);
  for (const auto& c : kChecks) {
    SCOPED_TRACE(c.what);
    Outcome direct, remote;
    if (c.account) {
      sysauth::UacPamViaHelper local;
      local.service = c.service;
      uac.service = c.service;
      direct = run(local, coptest::kPamUser, c.password);
      remote = run(uac, coptest::kPamUser, c.password);
    } else {
      sysauth::UpcPamViaHelper local;
      local.service = c.service;
      local.accountCheck = c.accountCheck;
      upc.service = c.service;
      upc.accountCheck = c.accountCheck;
      direct = run(local, coptest::kPamUser, c.password);
      remote = run(upc, coptest::kPamUser, c.password);
    }
    EXPECT_EQ(remote, direct);
    unlink(blockFile().c_str());
  }
  upc.service = "zeltest";
  upc.accountCheck = true;
  EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword).result, "true");
}

// A check that takes its time holds nothing else of the coprocess: a
// request asked after it is answered first, the slow one's refusal comes
// after, and a channel that ends while a check runs ends the coprocess's
// loop without a word.
TEST_F(CoprocessUpc, ASlowCheckHoldsNoOtherRequest) {
  coptest::Coprocess cop(both);
  // Read on the loop, as the server reads it, for the answers that come
  // later.
  cop.channel.setPaused(false);
  sysauth::UpcPamIpc upc(&cop.channel);
  sysauth::UacPamIpc uac(&cop.channel);
  upc.service = "zeltest.slow";
  uac.service = "zeltest";
  bool slowAnswered = false, slowAccepted = true;
  std::exception_ptr slowError;
  auto slow = upc.beginCheck(coptest::kPamUser, "guess",
                             [&](bool accepted, const std::string&, std::exception_ptr e) {
                               slowAnswered = true;
                               slowAccepted = accepted;
                               slowError = e;
                             });
  ASSERT_FALSE(slowAnswered);
  EXPECT_EQ(run(uac, coptest::kPamUser, "").result, "true");
  EXPECT_FALSE(slowAnswered) << "the coprocess answered the slow check first";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!slowAnswered && std::chrono::steady_clock::now() < end)
    cop.loop.processEvents(50);
  ASSERT_TRUE(slowAnswered);
  EXPECT_FALSE(slowAccepted);
  EXPECT_FALSE(slowError);
  slow.reset();
  // Once more, the channel closed while the check runs.
  slow = upc.beginCheck(coptest::kPamUser, "guess",
                        [&](bool, const std::string&, std::exception_ptr) {});
  cop.stop();
  EXPECT_EQ(cop.loopError(), "");
}

// A PAM service names a file of PAM's folder: a name that leads elsewhere
// is refused before PAM is asked, and the channel serves on.
TEST_F(CoprocessUpc, OnlyPlainServiceNames) {
  const std::string kBad[] = {
      "../" + pam->dir().substr(pam->dir().rfind('/') + 1) + "/elsewhere/open",
      "elsewhere/open",
      pam->dir() + "/elsewhere/open",
      ".hidden",
      "",
      std::string(65, 'z'),
      "zel test",
      "zeltest\n",
  };
  coptest::Coprocess cop(both);
  cop.channel.setPaused(false);  // the checks are read on the loop
  sysauth::UpcPamIpc upc(&cop.channel);
  sysauth::UacPamIpc uac(&cop.channel);
  for (const std::string& service : kBad) {
    SCOPED_TRACE(service);
    upc.service = service;
    uac.service = service;
    const Outcome refused{"Exception", "Bad PAM service name", "", 0, ""};
    EXPECT_EQ(run(upc, coptest::kPamUser, "anything"), refused);
    EXPECT_EQ(run(uac, coptest::kPamUser, ""), refused);
  }
  EXPECT_EQ(pam->asked(), 0);
  // Refused requests are not counted as failed attempts.
  EXPECT_LE(blockBytes(), 0);
  upc.service = "zeltest";
  EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword).result, "true");
}

// A reader of the raw reply, for requests the clients never write.
class RawReply : public io::MsgIpc::Reader {
 public:
  RawReply(io::MsgIpc* channel, const char* name) {
    setIpc(channel);
    channel->addReader(name, this);
  }
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    code = in.readU8();
    message = code >= 2 ? in.readStdString32(1024) : "";
    return true;
  }
  int code = -1;
  std::string message;
};

std::string str8(const std::string& s) { return std::string(1, char(s.size())) + s; }
std::string obf(const char* password) {
  plat::MBuf<unsigned char> buf;
  plat::obfuscatePasswd(buf, password);
  std::string out{char(buf.length() >> 8), char(buf.length())};
  out.append(reinterpret_cast<const char*>(buf.data()), buf.length());
  return out;
}

// A request that cannot be read ends only itself: it is answered with the
// failure code and the next request is served.
TEST_F(CoprocessUpc, AMalformedRequestIsAnsweredAndTheChannelServesOn) {
  struct Case {
    const char* request;
    std::string body;
    const char* message;
  };
  const std::string head = str8(coptest::kPamUser) + obf(coptest::kPamPassword) + str8("");
  const Case kCases[] = {
      {"UpcPam", "", "End of message"},
      {"UpcPam", str8(coptest::kPamUser), "End of message"},
      {"UpcPam", head + str8("zeltest"), "End of message"},
      {"UpcPam", str8("u") + std::string("\x02\x01", 2) + std::string(513, 'x'),
       "readObfPasswd: password too long"},
      {"UacPam", head, "End of message"},
      {"UacPam", std::string("\xff", 1), "End of message"},
  };
  coptest::Coprocess cop(both);
  sysauth::UpcPamIpc upc(&cop.channel);
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.request) + " of " + std::to_string(c.body.size()) + " bytes");
    // The raw request waits with blocking reads, the check on the loop.
    cop.channel.setPaused(true);
    RawReply reply(&cop.channel, (std::string(c.request) + "Result").c_str());
    rdr::OutStreamV4& out = cop.channel.writeMsg(c.request);
    out.writeBytes(c.body.data(), int(c.body.size()));
    out.endMsg(true);
    cop.channel.waitForMsg((std::string(c.request) + "Result").c_str());
    EXPECT_EQ(reply.code, 4);
    EXPECT_EQ(reply.message, c.message);
    upc.service = "zeltest";
    upc.setIpc(&cop.channel);
    cop.channel.addReader("UpcPamResult", &upc);
    cop.channel.setPaused(false);
    EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword).result, "true");
  }
  EXPECT_EQ(pam->asked(), 6);
}

// Ten failed attempts within a minute: the eleventh, even with the right
// password, is refused before PAM is asked; once the file is a minute old
// checking resumes. The account check is not guarded.
TEST_F(CoprocessUpc, TheBlocklistRefusesBeforePamIsAsked) {
  coptest::Coprocess cop(both);
  cop.channel.setPaused(false);  // the checks are read on the loop
  sysauth::UpcPamIpc upc(&cop.channel);
  sysauth::UacPamIpc uac(&cop.channel);
  upc.service = uac.service = "zeltest";
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(run(upc, coptest::kPamUser, "guess").result, "false") << i;
  EXPECT_EQ(pam->asked(), 10);
  EXPECT_EQ(blockBytes(), 10);
  const Outcome blocked{"ConnClose", loc::translate("kxauth_error_too_many_failures"),
                        "TooManySecFail", 13, ""};
  EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword), blocked);
  EXPECT_EQ(pam->asked(), 10);
  EXPECT_EQ(run(uac, coptest::kPamUser, "").result, "true");
  ageBlockFile(61);
  EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword).result, "true");
  EXPECT_EQ(pam->asked(), 11);
  EXPECT_EQ(blockBytes(), 0);
}

TEST_F(CoprocessUpc, ASuccessLeavesTheOtherAttemptsCounted) {
  coptest::Coprocess cop(both);
  cop.channel.setPaused(false);  // the checks are read on the loop
  sysauth::UpcPamIpc upc(&cop.channel);
  upc.service = "zeltest";
  for (int i = 0; i < 5; ++i)
    run(upc, coptest::kPamUser, "guess");
  EXPECT_EQ(blockBytes(), 5);
  EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword).result, "true");
  EXPECT_EQ(blockBytes(), 5);
  // A failure reply (not a refusal) still counts.
  upc.service = "zeltest.syserr";
  EXPECT_EQ(run(upc, coptest::kPamUser, coptest::kPamPassword).result, "Exception");
  EXPECT_EQ(blockBytes(), 6);
}

// The request and the reply reach their readers in two parts, split at
// every byte.
TEST_F(CoprocessUpc, RequestsAndRepliesAtEverySplit) {
  const CheckCase kSplitChecks[] = {kChecks[0], kChecks[1], kChecks[6]};
  for (const auto& c : kSplitChecks) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (size_t k = 1; k < 70; ++k) {
      SCOPED_TRACE(k);
      coptest::Coprocess cop(both, k, k);
      cop.channel.setPaused(false);  // the checks are read on the loop
      Outcome o;
      if (c.account) {
        sysauth::UacPamIpc uac(&cop.channel);
        uac.service = c.service;
        o = run(uac, coptest::kPamUser, c.password);
      } else {
        sysauth::UpcPamIpc upc(&cop.channel);
        upc.service = c.service;
        o = run(upc, coptest::kPamUser, c.password);
      }
      if (expected.empty()) expected = o.result + o.user;
      EXPECT_EQ(o.result + o.user, expected);
      unlink(blockFile().c_str());
    }
    EXPECT_TRUE(expected == "truedaemon" || expected == "falsedaemon") << expected;
  }
}

}  // namespace

namespace {

// A check whose outcome the case picks by the password.
class ScriptedCheck : public sysauth::UserPasswdCheckSync {
 public:
  bool check(std::string& user, const char* password) override {
    const std::string p = password;
    if (p == "accept") return true;
    if (p == "long name") {
      user = std::string(1025, 'n');
      return true;
    }
    if (p == "longest name") {
      user = std::string(1024, 'n');
      return true;
    }
    if (p == "not available") throw NotAvailable("No PAM here");
    if (p == "close") throw rfb::ConnClose(std::string(600, 'x').append(600, 'y').c_str(), "Shut", 5);
    if (p == "close utf-8")
      throw rfb::ConnClose((std::string(1023, 'a') + "\xc3\xa9" + "b").c_str(), "Shut", 9);
    if (p == "typed") throw kxauth::TooManySecFail("typed failure");
    if (p == "fail") throw plat::Exception("plain failure");
    return false;
  }
};

// "UpcPam" answered from the scripted check, no blocklist.
class ScriptedUpc : public sysauth::BaseCoprocessUpc {
 public:
  explicit ScriptedUpc(io::MsgIpc* channel) : BaseCoprocessUpc(channel, "UpcPam") {
    setCheck(&check_);
  }

 protected:
  void readExtra(rdr::InStream& in) override {
    in.readStdString8();
    in.readU8();
  }
  void applyExtra() override {}

 private:
  ScriptedCheck check_;
};

struct OutcomeCase {
  const char* password;
  const char* result;
  std::string text;  // account name, or the failure's whole text
  const char* type;
  int code;
};

// Every outcome comes back as the client raises it: the same kind, texts
// and close code; an account name longer than the reply allows is a
// refusal, and long texts are cut at a character boundary.
TEST(CoprocessUpcReplies, EveryOutcomeReachesTheClient) {
  const OutcomeCase kCases[] = {
      {"accept", "true", "alice", "", 0},
      {"longest name", "true", std::string(1024, 'n'), "", 0},
      {"long name", "false", "", "", 0},
      {"wrong", "false", "", "", 0},
      {"not available", "NotAvailable", "No PAM here", "", 0},
      {"close", "ConnClose", std::string(600, 'x') + std::string(424, 'y'), "Shut", 5},
      {"close utf-8", "ConnClose", std::string(1023, 'a'), "Shut", 9},
      {"typed", "ConnClose", "typed failure", "TooManySecFail", 13},
      {"fail", "Exception", "plain failure", "", 0},
  };
  coptest::Coprocess cop([](io::MsgIpc* c) { return coptest::keep<ScriptedUpc>(c); });
  cop.channel.setPaused(false);  // the checks are read on the loop
  sysauth::UpcPamIpc upc(&cop.channel);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.password);
    std::string user = "alice";
    try {
      bool ok = sysauthtest::checkOnLoop(cop.loop, upc, user, c.password);
      EXPECT_EQ(ok ? "true" : "false", std::string(c.result));
      if (ok) {
        EXPECT_EQ(user, c.text);
      }
    } catch (const rfb::ConnClose& e) {
      EXPECT_EQ(std::string(c.result), "ConnClose");
      EXPECT_EQ(std::string(e.peerText()), c.text);
      EXPECT_STREQ(e.type(), c.type);
      EXPECT_EQ(e.code(), c.code);
    } catch (const sysauth::UserPasswdCheck::NotAvailable& e) {
      EXPECT_EQ(std::string(c.result), "NotAvailable");
      EXPECT_EQ(std::string(e.message()), c.text);
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(c.result), "Exception");
      EXPECT_EQ(std::string(e.message()), c.text);
      EXPECT_STREQ(e.type(), c.type);
    }
  }
}

}  // namespace
