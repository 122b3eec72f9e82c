// The authentication engine over a callback of memory streams: offers,
// choices, pruning and the refusals that close a connection.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxauth/SAuth.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoCallback.h"
#include "kxauth/SAuthProtoImpl.h"
#include "kxauth/SAuthUserPasswd.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "loc/LocaleSetter.h"
#include "plat/Exception.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ConnClose.h"

namespace kxauth {
namespace {

// Messages in memory: each startMsg/endMsg pair is one message.
class MemCallback : public SAuthProtoCallback {
 public:
  rdr::InStream* inStream() override { return &in; }
  rdr::OutStream* startMsg(int type) override {
    out = std::make_unique<rdr::MemOutStream>();
    types.push_back(type);
    return out.get();
  }
  void endMsg(bool) override { bodies.emplace_back(out->data(), size_t(out->length())); }
  std::span<const uint8_t> channelData() override { return {}; }
  const io::IoFlags& connProperties() override { return properties; }
  io::Io* io() override { return nullptr; }
  void suspendMsgs(bool s) override { suspended = s; }
  void authenticated(SSession* s) override { session.reset(s); }
  void close(const rfb::ConnClose& reason) override { closed = reason.message(); }
  bool closeOnException(const plat::Exception&) override { return false; }

  // One stream for the whole run: methods keep it.
  void feed(const std::string& body) {
    rdr::OutStream& w = in;
    w.writeBytes(body.data(), int(body.size()));
    w.flush();
  }

  std::unique_ptr<rdr::MemOutStream> out;
  std::vector<int> types;
  std::vector<std::string> bodies;
  rdr::MemIoStream in{nullptr, -1};
  io::IoFlags properties;
  std::unique_ptr<SSession> session;
  std::string closed;
  bool suspended = false;
};

// Method m: message 24 is one byte; 1 succeeds with a session carrying
// the first method text (none when noText), 0 fails softly.
class ByteMethod : public SAuth {
 public:
  ByteMethod(uint32_t m, SConn* conn, bool noText) : SAuth(m, conn), noText_(noText) {}
  bool processMsg() override {
    finished = true;
    if (in->readU8() != 1) return true;
    succeeded = true;
    auto* s = new SSessionWithPerms();
    if (!noText_) s->texts.push_back(conn->methodTexts().at(0));
    s->permissions.parse("d");
    std::unique_ptr<SSession> keep(conn->session() ? s : nullptr);
    conn->setSession(s);
    return true;
  }

 private:
  bool noText_;
};

class ByteFactory : public SAuthFactory {
 public:
  ByteFactory(SAuthFactoryMgr* mgr, uint32_t m) : SAuthFactory(mgr, m) {}
  SAuth* create(uint32_t m, SConn* conn, int, const uint8_t*) override {
    seenTexts = conn->methodTexts().size();
    return last = new ByteMethod(m, conn, noText);
  }
  bool writeOffer(uint32_t, SConn*, rdr::OutStream& os) override {
    if (!offerable) return false;
    std::vector<uint8_t> data(size_t(offerBytes), 'o');
    os.writeBytes(data.data(), int(data.size()));
    return true;
  }
  bool offerable = true;
  bool noText = false;
  int offerBytes = 1;
  size_t seenTexts = 0;
  SAuth* last = nullptr;  // owned by the engine
};

struct Engine {
  Engine() {
    mgr.noneSessionFactory = &SSessionAnonFactory::instance();
    proto = std::make_unique<SAuthProtoImpl>(&cb, &mgr);
  }
  void setFlows(const std::vector<std::vector<std::pair<uint32_t, const char*>>>& flows) {
    for (const auto& steps : flows) {
      Flow f;
      for (const auto& [m, t] : steps)
        f.emplace_back(m, t);
      mgr.flows.push_back(std::move(f));
    }
  }
  // The methods of the last message 6.
  std::vector<int> offered() {
    const std::string& b = cb.bodies.back();
    std::vector<int> methods;
    size_t pos = 3;
    while (pos + 4 <= b.size()) {
      methods.push_back(uint8_t(b[pos]) << 8 | uint8_t(b[pos + 1]));
      pos += 4 + size_t(uint8_t(b[pos + 2]) << 8 | uint8_t(b[pos + 3]));
    }
    return methods;
  }
  void choose(int m) {
    cb.feed(std::string{char(m >> 8), char(m)});
    proto->processMsg(7);
  }
  void exchange(uint8_t byte) {
    cb.feed(std::string(1, char(byte)));
    proto->processMsg(24);
  }

  MemCallback cb;
  SAuthFactoryMgr mgr;
  ByteFactory two{&mgr, 2};
  ByteFactory three{&mgr, 3};
  std::unique_ptr<SAuthProtoImpl> proto;
};

TEST(SAuthProtoImpl, OffersOneRecordPerFlowAndTheChoiceSeesItsTexts) {
  Engine e;
  e.setFlows({{{2, "A"}}, {{2, "B"}}, {{3, "k"}}});
  e.proto->start();
  ASSERT_EQ(e.cb.types, std::vector<int>{6});
  EXPECT_EQ(e.cb.bodies[0][0], 1);  // pending
  EXPECT_EQ(e.offered(), (std::vector<int>{2, 2, 3}));
  e.choose(2);
  EXPECT_EQ(e.two.seenTexts, 2u);  // "A" and "B"
  e.exchange(1);
  ASSERT_TRUE(e.cb.session);
  EXPECT_STREQ(e.cb.session->texts.at(0).get(), "A");
}

TEST(SAuthProtoImpl, FlowsThatCannotBeOfferedAreRemoved) {
  Engine e;
  e.two.offerable = false;
  e.setFlows({{{2, "x"}}, {{3, "A"}}});
  e.proto->start();
  EXPECT_EQ(e.offered(), std::vector<int>{3});
  EXPECT_EQ(e.proto->flows().size(), 1u);
}

TEST(SAuthProtoImpl, FailuresPruneAndRefuseWhenNothingIsLeft) {
  loc::LocaleSetter english("en_US");
  Engine e;
  e.setFlows({{{2, "A"}}, {{3, "k"}}});
  e.proto->start();
  e.choose(2);
  e.exchange(0);
  EXPECT_EQ(e.offered(), std::vector<int>{3});
  EXPECT_EQ(e.proto->failed(), std::vector<uint32_t>{2});
  e.choose(3);
  try {
    e.exchange(0);
    ADD_FAILURE() << "no refusal";
  } catch (rfb::ConnClose& c) {
    EXPECT_STREQ(c.type(), "NoAuthMethods");
    EXPECT_EQ(c.code(), 13);
    EXPECT_STREQ(c.peerText(), "There are no usable authentication schemes.");
  }
}

// A success whose session names no text cannot move the flows on: the
// step counts as failed.
TEST(SAuthProtoImpl, SuccessWithoutATextCountsAsAFailure) {
  Engine e;
  e.two.noText = true;
  e.setFlows({{{2, "A"}}, {{3, "k"}}});
  e.proto->start();
  e.choose(2);
  e.exchange(1);
  EXPECT_FALSE(e.cb.session);
  EXPECT_EQ(e.offered(), std::vector<int>{3});
  EXPECT_EQ(e.proto->session(), nullptr);
}

// A session handed over with no method running is misuse: raised, not
// taken, and the engine goes on as before.
TEST(SAuthProtoImpl, SessionsOutsideARunningMethodAreRaised) {
  struct Case {
    const char* name;
    bool start;
    bool finish;  // a method ran to success first
  };
  const Case cases[] = {
      {"before start", false, false},
      {"while offering", true, false},
      {"after authentication", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.setFlows({{{2, "A"}}});
    if (c.start) e.proto->start();
    if (c.finish) {
      e.choose(2);
      e.exchange(1);
      ASSERT_TRUE(e.cb.session);
    }
    const size_t messages = e.cb.types.size();
    SSession* before = e.proto->session();
    auto s = std::make_unique<SSessionWithPerms>();
    s->texts.emplace_back("A");
    EXPECT_THROW(e.proto->setSession(s.get()), plat::AssertionFail);
    EXPECT_EQ(e.proto->session(), before);
    EXPECT_EQ(e.cb.types.size(), messages);
    EXPECT_EQ(e.cb.closed, "");
  }
}

// A running method may finish outside its own message, as one waiting on
// a verifier does.
TEST(SAuthProtoImpl, ARunningMethodsSessionOutsideItsMessageFinishesIt) {
  Engine e;
  e.setFlows({{{2, "A"}}});
  e.proto->start();
  e.choose(2);
  ASSERT_NE(e.two.last, nullptr);
  e.two.last->finished = true;
  e.two.last->succeeded = true;
  auto* s = new SSessionWithPerms();
  s->texts.emplace_back("A");
  e.proto->setSession(s);
  ASSERT_TRUE(e.cb.session);
  EXPECT_EQ(e.cb.session.get(), s);
}

TEST(SAuthProtoImpl, ViewerErrorsAreProtocolErrors) {
  struct Case {
    const char* name;
    int type;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"24 before 7", 24, std::string(1, '\1'), "Protocol error: invalid auth msg type 24"},
      {"not offered", 7, std::string("\0\3", 2), "Protocol error: selected method was not offered"},
      {"type 9", 9, "", "Protocol error: invalid auth msg type 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.setFlows({{{2, "A"}}});
    e.proto->start();
    e.cb.feed(c.body);
    try {
      e.proto->processMsg(c.type);
      ADD_FAILURE() << "accepted";
    } catch (plat::ProtocolError& err) {
      EXPECT_STREQ(err.message(), c.error);
    }
  }
}

// Offers the message cannot carry come from the configuration and the
// factories: they close that connection, the process goes on.
TEST(SAuthProtoImpl, OffersTheFormCannotCarryAreRefused) {
  {
    Engine e;
    e.two.offerBytes = 65536;
    e.setFlows({{{2, "A"}}});
    EXPECT_THROW(e.proto->start(), plat::Exception);
    EXPECT_TRUE(e.cb.bodies.empty());
  }
  {
    Engine e;
    e.mgr.flows.assign(65536, Flow{FlowStep(2, "A")});
    EXPECT_THROW(e.proto->start(), plat::Exception);
    EXPECT_TRUE(e.cb.bodies.empty());
  }
}

TEST(SAuthProtoImpl, EmptyFlowNeedsNoOffer) {
  loc::LocaleSetter english("en_US");
  Engine e;
  e.setFlows({{{2, "A"}}, {}});
  e.proto->start();
  EXPECT_TRUE(e.cb.bodies.empty());
  ASSERT_TRUE(e.cb.session);
  EXPECT_STREQ(e.cb.session->displayName(), "(anonymous)");

  Engine refused;
  refused.setFlows({{}});
  refused.cb.properties.insert(plat::String("requiresAuth"));
  try {
    refused.proto->start();
    ADD_FAILURE() << "no refusal";
  } catch (rfb::ConnClose& c) {
    EXPECT_STREQ(c.type(), "NoAuthMethods");
    EXPECT_EQ(std::string(c.peerText()).rfind("Kovalt Server has no authentication", 0), 0u);
  }
}

// Keeps what it was asked; accepts every user.
class EchoVerifier : public UserPasswdVerifierSync {
 public:
  const char* name() override { return "Echo"; }
  bool needsUserName(SConn&) override { return true; }
  bool needsPassword(SConn&) override { return true; }
  SSession* verify(SConn&, const char* user, const char* password) override {
    lastUser = user;
    lastPassword = password;
    auto* s = new SSessionWithPerms();
    s->name = plat::String(user);
    s->texts.emplace_back("Echo");
    s->permissions.parse("d");
    return s;
  }
  std::string lastUser, lastPassword;
};

TEST(SAuthUserPasswd, CredentialFields) {
  struct Case {
    const char* name;
    std::string user;  // the field's bytes before the NUL
    bool terminated;
    const char* seen;  // null: refused
  };
  const Case cases[] = {
      {"255 bytes", std::string(255, 'u'), true, nullptr},
      {"byte FF", "a\xff", true, "a\xef\xbf\xbd"},
      {"256 bytes without NUL", std::string(256, 'u'), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    EchoVerifier verifier;
    UserPasswdVerifierMgr verifiers;
    verifiers.enableVerifier(&verifier, true);
    SAuthUserPasswdFactory factory(&e.mgr, &verifiers);
    e.setFlows({{{1, "Echo"}}});
    e.proto->start();
    EXPECT_EQ(e.cb.bodies.back(), std::string("\1\0\1\0\1\0\2\1\1", 9));
    e.choose(1);
    std::string userField = c.user;
    userField.resize(256, '\0');
    std::string passwordField = "pw";
    passwordField.resize(256, '\0');
    e.cb.feed(userField + passwordField);
    if (!c.terminated) {
      try {
        e.proto->processMsg(24);
        ADD_FAILURE() << "accepted";
      } catch (plat::ProtocolError& err) {
        EXPECT_STREQ(err.message(), "Protocol error: secure string not terminated");
      }
      continue;
    }
    e.proto->processMsg(24);
    EXPECT_EQ(verifier.lastUser, c.seen ? c.seen : c.user);
    EXPECT_EQ(verifier.lastPassword, "pw");
    ASSERT_TRUE(e.cb.session);
  }
}

// Answers when the test says so: a session for the user, or a refusal.
class LaterVerifier : public UserPasswdVerifier {
 public:
  struct Pending : Request {
    explicit Pending(LaterVerifier* v) : owner(v) {}
    ~Pending() override { owner->pending = nullptr; }
    LaterVerifier* owner;
    std::string user;
    Done done;
  };
  const char* name() override { return "Later"; }
  bool needsUserName(SConn&) override { return true; }
  bool needsPassword(SConn&) override { return true; }
  std::unique_ptr<Request> beginVerify(SConn&, const char* user, const char*, Done done) override {
    auto p = std::make_unique<Pending>(this);
    p->user = user;
    p->done = std::move(done);
    pending = p.get();
    return p;
  }
  void answer(bool accept) {
    std::unique_ptr<SSession> s;
    if (accept) {
      auto* w = new SSessionWithPerms();
      w->name = plat::String(pending->user.c_str());
      w->texts.emplace_back("Later");
      w->permissions.parse("d");
      s.reset(w);
    }
    Done done = std::move(pending->done);
    done(std::move(s), nullptr);
  }
  Pending* pending = nullptr;  // not owned: the method's
};

// The method reads no input while the verifier works, takes the late
// verdict when reading resumes, and a method that goes first cancels the
// check.
TEST(SAuthUserPasswd, WaitsForALateVerdict) {
  for (const char* outcome : {"accepted", "refused", "dropped"}) {
    SCOPED_TRACE(outcome);
    Engine e;
    LaterVerifier verifier;
    UserPasswdVerifierMgr verifiers;
    verifiers.enableVerifier(&verifier, true);
    SAuthUserPasswdFactory factory(&e.mgr, &verifiers);
    e.setFlows({{{1, "Later"}}});
    e.proto->start();
    e.choose(1);
    std::string userField = "bob";
    userField.resize(256, '\0');
    std::string passwordField = "pw";
    passwordField.resize(256, '\0');
    e.cb.feed(userField + passwordField);
    EXPECT_FALSE(e.proto->processMsg(24));
    ASSERT_TRUE(verifier.pending);
    EXPECT_TRUE(e.cb.suspended);
    EXPECT_FALSE(e.cb.session);
    // Asked again before the answer: still waiting, nothing read.
    EXPECT_FALSE(e.proto->processMsg(24));
    if (std::string(outcome) == "dropped") {
      e.proto.reset();
      EXPECT_FALSE(verifier.pending);
      continue;
    }
    verifier.answer(std::string(outcome) == "accepted");
    EXPECT_FALSE(e.cb.suspended);
    if (std::string(outcome) == "accepted") {
      EXPECT_TRUE(e.proto->processMsg(24));
      ASSERT_TRUE(e.cb.session);
      EXPECT_STREQ(e.cb.session->name.get(), "bob");
    } else {
      EXPECT_THROW(e.proto->processMsg(24), rfb::ConnClose);
      EXPECT_FALSE(e.cb.session);
    }
    EXPECT_FALSE(verifier.pending);
  }
}

}  // namespace
}  // namespace kxauth
