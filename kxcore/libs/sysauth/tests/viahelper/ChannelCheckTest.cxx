// The checks over a channel, against a peer on a thread that reads the
// request as bytes and answers with canned replies.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CheckOnLoop.h"
#include "FakePamPeer.h"
#include "ScopedParam.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"
#include "rfb/ConnClose.h"
#include "sysauth/UpcIpc.h"

namespace {

using sysauthtest::FakePamPeer;

// The checking side of a socket pair, and the peer on the other.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Bounded, so that a check that waits for nothing fails instead of hanging.
    channel.ioAccept(io::IoPtr(new io::FdIo(fds[0], true, false, 10000)));
    peerFd = fds[1];
  }
  io::FdSelectManager loop{true};
  io::MsgIpc channel{nullptr, "test"};
  int peerFd = -1;
};

// The field bytes of a request: a length byte and the text.
std::string str8(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}
std::string obf(const char* password) {
  plat::MBuf<unsigned char> buf;
  plat::obfuscatePasswd(buf, password);
  std::string out;
  out.push_back(char(buf.length() >> 8));
  out.push_back(char(buf.length()));
  out.append(reinterpret_cast<const char*>(buf.data()), buf.length());
  return out;
}
std::string u32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

TEST(UpcIpc, RequestLayout) {
  struct Case {
    const char* what;
    bool account;  // UacPam
    std::string user;
    const char* password;
    const char* locale;  // null: unset
    const char* service;
    bool accountCheck;
    std::string sentUser;
  };
  const std::string longName(300, 'u');
  const std::vector<Case> cases = {
      {"password", false, "ALICE", "pässwörd", nullptr, "zeltest", true, "ALICE"},
      {"no account rules", false, "bob", "pw", nullptr, "zeltest", false, "bob"},
      {"a long name is cut", false, longName, "pw", nullptr, "zelserver", true,
       longName.substr(0, 255)},
      {"the locale travels", false, "bob", "pw", "de", "zelserver.custom", true, "bob"},
      {"account rules", true, "carol", "", nullptr, "zeltest", true, "carol"},
      {"account rules, a password is ignored", true, "carol", nullptr, "fr", "zelserver", true,
       "carol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<zeltest::ScopedParam> locale;
    if (c.locale) locale.emplace("Locale", c.locale);
    Pair pair;
    FakePamPeer peer(pair.peerFd, c.account ? "UacPam" : "UpcPam",
                     [](rdr::OutStream& out) { out.writeU8(1); });
    std::string user = c.user;
    if (c.account) {
      sysauth::UacPamIpc check(&pair.channel);
      check.service = c.service;
      EXPECT_FALSE(sysauthtest::checkOnLoop(pair.loop, check, user, c.password));
    } else {
      sysauth::UpcPamIpc check(&pair.channel);
      check.service = c.service;
      check.accountCheck = c.accountCheck;
      EXPECT_FALSE(sysauthtest::checkOnLoop(pair.loop, check, user, c.password));
    }
    peer.join();
    EXPECT_EQ(peer.error(), "");
    std::string expected = str8(c.sentUser) + obf(c.password ? c.password : "") +
                           str8(c.locale ? c.locale : "") + str8(c.service);
    if (!c.account) expected.push_back(c.accountCheck ? 1 : 0);
    EXPECT_EQ(peer.body(), expected);
    EXPECT_EQ(user, c.user);  // refused: left as it was
  }
}

TEST(UpcIpc, RepliesByCode) {
  struct Case {
    const char* what;
    std::string reply;    // the body
    bool noise;           // another message comes first
    const char* result;   // "true", "false" or the exception's class
    const char* user;     // the name afterwards
    const char* message;  // of the exception
    const char* type;     // of the exception
    int code;             // of a rfb::ConnClose
  };
  const std::string kilo(1024, 'k');
  const std::vector<Case> cases = {
      {"accepted under the name PAM knows", std::string(1, '\0') + u32(5) + "alice", false, "true",
       "alice", "", "", 0},
      {"accepted, other news first", std::string(1, '\0') + u32(5) + "alice", true, "true", "alice",
       "", "", 0},
      {"the longest name", std::string(1, '\0') + u32(1024) + kilo, false, "true", kilo.c_str(), "",
       "", 0},
      {"a longer name", std::string(1, '\0') + u32(1025) + kilo + "k", false, "StringTooLong",
       "ALICE", "", "", 0},
      {"refused", "\1", false, "false", "ALICE", "", "", 0},
      {"no PAM there", "\2" + u32(11) + "no libpam.x", false, "NotAvailable", "ALICE",
       "no libpam.x", "", 0},
      {"refused with a reason", "\3" + u32(15) + "Account expired" + str8("AuthDenied") + u32(13),
       false, "ConnClose", "ALICE", "Account expired", "AuthDenied", 13},
      {"another failure", "\4" + u32(4) + "boom" + str8("System-5"), false, "Exception", "ALICE",
       "boom", "System-5", 0},
      {"an unknown code", "\5" + u32(4) + "what" + str8("Odd"), false, "false", "ALICE", "", "", 0},
      {"the last code", "\xff" + u32(0) + str8(""), false, "false", "ALICE", "", "", 0},
      {"a message too long", "\4" + u32(1025) + kilo + "k" + str8("T"), false, "StringTooLong",
       "ALICE", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    const std::string reply = c.reply;
    FakePamPeer peer(
        pair.peerFd, "UpcPam",
        [reply](rdr::OutStream& out) { out.writeBytes(reply.data(), int(reply.size())); }, c.noise);
    sysauth::UpcPamIpc check(&pair.channel);
    std::string user = "ALICE";
    std::string result;
    try {
      result = sysauthtest::checkOnLoop(pair.loop, check, user, "secret") ? "true" : "false";
    } catch (const sysauth::UserPasswdCheck::NotAvailable& e) {
      result = "NotAvailable";
      EXPECT_STREQ(e.message(), c.message);
    } catch (const rfb::ConnClose& e) {
      result = "ConnClose";
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.text(), c.message);
      EXPECT_STREQ(e.type(), c.type);
      EXPECT_EQ(e.code(), c.code);
    } catch (const plat::Exception& e) {
      result = std::string(e.type()) == "StringTooLongException" ? "StringTooLong" : "Exception";
      if (result == "Exception") {
        EXPECT_STREQ(e.message(), c.message);
        EXPECT_STREQ(e.type(), c.type);
      }
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(user, c.user);
  }
}

TEST(UpcIpc, PeerGoneWithoutAnswer) {
  Pair pair;
  FakePamPeer peer(pair.peerFd, "UacPam", nullptr);
  sysauth::UacPamIpc check(&pair.channel);
  std::string user = "bob";
  try {
    sysauthtest::checkOnLoop(pair.loop, check, user, "");
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.type(), "EndOfStream") << e.message();
  }
}

// Several checks take turns on one channel, as on the root coprocess's:
// a request that fails while it is written leaves the next one intact.
TEST(UpcIpc, OneChannelManyChecks) {
  Pair pair;
  const std::string tooLong(600, 'p');
  sysauth::UpcPamIpc upc(&pair.channel);
  sysauth::UacPamIpc uac(&pair.channel);
  std::string user = "ALICE";
  try {
    sysauthtest::checkOnLoop(pair.loop, upc, user, tooLong.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "writeObfPasswd: password too long");
  }
  {
    FakePamPeer peer(pair.peerFd, "UpcPam", [](rdr::OutStream& out) {
      out.writeU8(0);
      out.writeString32("alice");
    });
    EXPECT_TRUE(sysauthtest::checkOnLoop(pair.loop, upc, user, "pw"));
    peer.join();
    EXPECT_EQ(peer.body(), str8("ALICE") + obf("pw") + str8("") + str8("zelserver") + "\1");
  }
  EXPECT_EQ(user, "alice");
}

// A check whose channel went first cannot ask any more.
TEST(UpcIpc, ChannelDestroyedFirst) {
  auto pair = std::make_unique<Pair>();
  close(pair->peerFd);
  sysauth::UacPamIpc check(&pair->channel);
  pair.reset();
  io::FdSelectManager loop(true);
  std::string user = "bob";
  EXPECT_THROW(sysauthtest::checkOnLoop(loop, check, user, ""), plat::Exception);
}

}  // namespace
