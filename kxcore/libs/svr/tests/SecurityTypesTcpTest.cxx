// The security types of generations 3 and 4 end to end over TCP on
// loopback: the real security-type manager, factories, verifier chain and
// key store against the tests' own viewers (RFC 6143 and the RA2 message
// layout).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "SecTypeViewer.h"
#include "Skip.h"
#include "TempDir.h"
#include "TestLoop.h"
#include "TestServerConn.h"
#include "crypto/RsaPrivateKeyStoreFile.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "kxauth/UserPasswdVerifierNone.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogDestMem.h"
#include "plat/svc/ObfPasswd.h"
#include "rdr/MemOutStream.h"
#include "rfb/SSecType.h"
#include "rfb/SecVerifier.h"
#include "rfb/SecVerifierCallback.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "rfbsec/SSecTypeRA2.h"
#include "rfbsec/SSecTypeZelAuth.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace rfbtest {
namespace {

constexpr int kPriority = plat::kPriorityPreference;
const char* const kBadPassword = "Either the username was not recognised, or the password was incorrect";

void setPassword(plat::BinaryParameter& p, const char* text) {
  p.unset(kPriority, false);
  if (!text) return;
  plat::MBuf<unsigned char> v = svr::ZelAuthUtil::encodePassword(text, true);
  p.setValue(v.length(), v.data(), kPriority);
}

// Test keys are small, so generation is quick.
struct SmallKeys {
  SmallKeys() { plat::Configuration::global()->setParam("RsaModulusBits", "1024", kPriority); }
};

crypto::RsaPrivateKey& viewerKey() {
  static SmallKeys small;
  static crypto::RsaPrivateKey key;
  static bool made = false;
  if (!made) {
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    key.generate(&ready, false);
    made = true;
  }
  return key;
}

// The server's key store, shared by the tests of this program: the first
// one to ask generates the key.
crypto::RsaPrivateKeyStoreFile& keyStore() {
  static SmallKeys small;
  // Made before the store, so removed after it when the program ends.
  static const zeltest::TempDir dir("zel-sectypes");
  static crypto::RsaPrivateKeyStoreFile store((dir / "server.key").c_str(), nullptr, true, false);
  return store;
}

// A key source that hands the key over only when told.
class LateKeySource : public crypto::RsaPrivateKeyGetter {
 public:
  void getPrivateKey(crypto::RsaPrivateKeyReady* w) override { waiter = w; }
  void cancel(crypto::RsaPrivateKeyReady* w) override {
    if (waiter == w) waiter = nullptr;
  }
  void release() {
    crypto::RsaPrivateKeyReady* w = waiter;
    waiter = nullptr;
    if (w) keyStore().getPrivateKey(w);
  }
  crypto::RsaPrivateKeyReady* waiter = nullptr;
};

// A verifier that answers when the test says so.
class LateVerifier : public rfb::SecVerifier {
 public:
  void verify(rfb::SConnection&, rfb::SecVerifierCallback* cb) override {
    starts++;
    pending = cb;
  }
  void finish() {
    rfb::SecVerifierCallback* cb = pending;
    pending = nullptr;
    if (cb) cb->verified();
  }
  int starts = 0;
  rfb::SecVerifierCallback* pending = nullptr;
};

// The server's side: the real managers and factories.
struct Server {
  explicit Server(std::vector<uint32_t> types, std::vector<plat::String> names = {plat::String("ZelAuth")},
                  crypto::RsaPrivateKeyGetter* keys = nullptr, rfb::SecVerifier* verifier = nullptr)
      : none(&mgr, 1, &kxauth::SSessionAnonFactory::instance(), verifier),
        classic(&mgr, 2, &svr::SSecTypeZelAuthBackend::instance(), verifier),
        ra2(&mgr, &verifiers, keys ? keys : &keyStore(), verifier) {
    mgr.allow256 = true;
    mgr.setSecTypes(std::move(types), std::move(names), {}, {});
    verifiers.enableVerifier(&svr::UserPasswdVerifierZelAuth::instance(), true);
    verifiers.enableVerifier(&guest, true);
    verifiers.enableVerifier(&noPassword, true);
  }
  rfbsec::SSecTypeFactoryMgr mgr;
  kxauth::UserPasswdVerifierMgr verifiers;
  svr::UserPasswdVerifierGuestAuth guest;
  kxauth::UserPasswdVerifierNone noPassword;
  rfbsec::SSecTypeNoneFactory none;
  rfbsec::SSecTypeZelAuthFactory classic;
  rfbsec::SSecTypeRA2Factory ra2;
};

// One connection over TCP on loopback; the viewer's waits run the loop.
struct Tcp : rfbtest::TestLoop {
  explicit Tcp(Server& server) : TestLoop(std::chrono::seconds(30)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    int serverFd = -1;
    clientFd = LoopbackListener().connect(&serverFd);
    conn = std::make_unique<TestServerConn>(&server.mgr);
    conn->attach(new io::FdIo(serverFd));
  }
  ~Tcp() {
    conn->releaseIo();
    settle();
    conn.reset();
    close(clientFd);
  }
  // The loop's wait, and the connection's requests answered.
  RfbTestClient::Wait wait() {
    return [this] {
      loop.processEvents(5);
      if (conn && !conn->isClosed()) conn->answerRequests();
      return std::chrono::steady_clock::now() < deadline;
    };
  }

  int clientFd = -1;
  std::unique_ptr<TestServerConn> conn;
};

struct Version {
  int major, minor;
};

bool resultHasReason(const Version& v) {
  return v.major > 3 || v.minor >= 8;
}

// Version and security-type choice from the viewer's side; for 3.3 the
// server's choice is checked instead.
void chooseType(RfbTestClient& c, const Version& v, uint8_t type) {
  c.readServerVersion();
  c.sendVersion(v.major, v.minor);
  if (v.major == 3 && v.minor == 3) {
    EXPECT_EQ(c.u32(), type);
    return;
  }
  const std::string types = c.read(c.u8());
  ASSERT_NE(types.find(char(type)), std::string::npos);
  c.write(std::string(1, char(type)));
}

// SecurityResult: 0, or 1 with its reason (3.8 and later); the reason or
// "" for success.
std::string readResult(RfbTestClient& c, const Version& v) {
  const uint32_t r = c.u32();
  if (r == 0) return "";
  if (!resultHasReason(v)) return "(failed)";
  return c.read(c.u32());
}

RfbTestClient::ServerInit clientInit(RfbTestClient& c, const Version& v) {
  c.framedMode = v.major == 4;
  c.sendMsg(v.major == 4 ? Bytes().u16(16).u8(1).s : Bytes().u8(1).s);
  return c.readServerInit();
}

struct Passwords {
  Passwords() { reset(); }
  ~Passwords() { reset(); }
  void reset() {
    for (plat::BinaryParameter* p :
         {&svr::passwordParam(), &svr::adminPasswordParam(), &svr::viewOnlyPasswordParam(),
          &svr::inputOnlyPasswordParam(), &svr::guestPasswordParam()})
      setPassword(*p, nullptr);
    svr::guestPermissionsParam().unset(kPriority, false);
    plat::Configuration::global()->setParam("Utf8WireAlways", "0", kPriority);
  }
};

TEST(SecTypeNone, EveryVersion) {
  const Version versions[] = {{3, 3}, {3, 7}, {3, 8}, {4, 1}};
  for (const Version& v : versions) {
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
    Server server({1});
    Tcp t(server);
    RfbTestClient c(t.clientFd, t.wait());
    chooseType(c, v, 1);
    if (resultHasReason(v)) {
      EXPECT_EQ(readResult(c, v), "");
    }
    RfbTestClient::ServerInit si = clientInit(c, v);
    EXPECT_EQ(si.width, 64);
    ASSERT_TRUE(t.conn->getSession());
    auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(t.conn->getSession());
    ASSERT_TRUE(s);
    ASSERT_EQ(s->texts.size(), 1u);
    EXPECT_STREQ(s->texts[0].get(), "None");
    EXPECT_TRUE(t.conn->closeErrors.empty()) << t.conn->summary();
  }
}

TEST(SecTypeNone, VerifierAnsweringLater) {
  LateVerifier verifier;
  Server server({1}, {plat::String("None")}, nullptr, &verifier);
  Tcp t(server);
  RfbTestClient c(t.clientFd, t.wait());
  const Version v{3, 8};
  chooseType(c, v, 1);
  ASSERT_TRUE(t.runUntil([&] { return verifier.pending != nullptr; }));
  EXPECT_TRUE(t.conn->suspended);
  verifier.finish();
  EXPECT_EQ(readResult(c, v), "");
  clientInit(c, v);
  EXPECT_EQ(verifier.starts, 1);
}

// A verifier that answers inside verify: nothing waits and input is never
// suspended.
TEST(SecTypeNone, VerifierAnsweringAtOnce) {
  struct AtOnce : rfb::SecVerifier {
    void verify(rfb::SConnection&, rfb::SecVerifierCallback* cb) override {
      calls++;
      cb->verified();
    }
    int calls = 0;
  } verifier;
  Server server({1}, {plat::String("None")}, nullptr, &verifier);
  Tcp t(server);
  RfbTestClient c(t.clientFd, t.wait());
  const Version v{3, 8};
  chooseType(c, v, 1);
  EXPECT_EQ(readResult(c, v), "");
  EXPECT_FALSE(t.conn->suspended);
  EXPECT_EQ(verifier.calls, 1);
}

// The viewer's response checked once against the DES of openssl with the
// bit-reversed key.
TEST(SecTypeZelAuth, ResponseMatchesOpenssl) {
  if (std::system("openssl version >/dev/null 2>&1") != 0)
    ZEL_SKIP_MISSING() << "openssl is missing";
  const std::string challenge = "0123456789abcdef";
  const std::string password = "pass";
  std::string keyHex;
  for (int i = 0; i < 8; i++) {
    uint8_t b = i < int(password.size()) ? uint8_t(password[size_t(i)]) : 0;
    uint8_t r = 0;
    for (int bit = 0; bit < 8; bit++)
      if (b & (1 << bit)) r |= uint8_t(0x80 >> bit);
    char h[3];
    snprintf(h, sizeof(h), "%02x", r);
    keyHex += h;
  }
  const std::string cmd = "printf '" + challenge +
                          "' | openssl enc -des-ecb -provider legacy -provider default -nopad -K " +
                          keyHex + " 2>/dev/null | od -An -tx1 | tr -d ' \\n'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[128] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  if (n == 0) ZEL_SKIP_MISSING() << "openssl has no DES";
  std::string mine;
  for (unsigned char ch : classicResponse(challenge, password)) {
    char h[3];
    snprintf(h, sizeof(h), "%02x", ch);
    mine += h;
  }
  EXPECT_EQ(mine, std::string(buf, n));
}

TEST(SecTypeZelAuth, ClassicPasswordChallenge) {
  struct Case {
    const char* name;
    Version v;
    const char* stored;
    std::string typed;
    bool ok;
  };
  const Case cases[] = {
      {"right, 3.3", {3, 3}, "secret", "secret", true},
      {"right, 3.8", {3, 8}, "secret", "secret", true},
      {"right, 4.1", {4, 1}, "secret", "secret", true},
      {"wrong, 3.3", {3, 3}, "secret", "secreT", false},
      {"wrong, 3.7", {3, 7}, "secret", "wrong", false},
      {"wrong, 3.8", {3, 8}, "secret", "wrong", false},
      {"wrong, 4.0", {4, 0}, "secret", "wrong", false},
      {"10 characters as their first 8", {3, 8}, "abcdefghij", "abcdefgh", true},
      {"first 8 of 10 typed", {3, 8}, "abcdefgh", "abcdefghXY", true},
      {"3 characters padded", {3, 8}, "abc", std::string("abc\0\0\0\0\0", 8), true},
      {"\xc3\xa9 is one byte below 4.1", {3, 8}, "\xc3\xa9", "\xe9", true},
      {"\xc3\xa9 is not two bytes below 4.1", {3, 8}, "\xc3\xa9", "\xc3\xa9", false},
      {"\xc3\xa9 is two bytes from 4.1", {4, 1}, "\xc3\xa9", "\xc3\xa9", true},
  };
  Passwords clean;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setPassword(svr::passwordParam(), c.stored);
    // 3.3 viewers get None whenever it is offered.
    Server server({2});
    Tcp t(server);
    RfbTestClient viewer(t.clientFd, t.wait());
    chooseType(viewer, c.v, 2);
    const std::string challenge = viewer.read(16);
    viewer.write(classicResponse(challenge, c.typed));
    const std::string result = readResult(viewer, c.v);
    if (c.ok) {
      EXPECT_EQ(result, "");
      clientInit(viewer, c.v);
      auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(t.conn->getSession());
      ASSERT_TRUE(s);
      EXPECT_STREQ(s->texts[0].get(), "ZelAuth");
      continue;
    }
    EXPECT_EQ(result, resultHasReason(c.v) ? kBadPassword : "(failed)");
    EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
    EXPECT_STREQ(t.conn->getCloseReason().type(), "AuthFailure");
    EXPECT_EQ(t.conn->getCloseReason().code(), 13);
    // Refused before the querying state.
    EXPECT_EQ(t.conn->queries, 0);
    EXPECT_FALSE(t.conn->getSession());
  }
}

TEST(SecTypeZelAuth, OfferedOnlyWithAnObfuscatedPassword) {
  Passwords clean;
  struct Case {
    const char* name;
    plat::MBuf<unsigned char> value;
    bool offered;
  };
  std::vector<Case> cases;
  cases.push_back({"no password", plat::MBuf<unsigned char>(), false});
  cases.push_back({"obfuscated", svr::ZelAuthUtil::encodePassword("pw", true), true});
  cases.push_back({"P2a", svr::ZelAuthUtil::encodePassword("pw", false), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svr::passwordParam().unset(kPriority, false);
    if (c.value.length()) svr::passwordParam().setValue(c.value.length(), c.value.data(), kPriority);
    Server server({2, 1});
    Tcp t(server);
    RfbTestClient viewer(t.clientFd, t.wait());
    viewer.readServerVersion();
    viewer.sendVersion(3, 8);
    const std::string types = viewer.read(viewer.u8());
    EXPECT_EQ(types.find('\2') != std::string::npos, c.offered);
  }
}

TEST(SecTypeZelAuth, PasswordRemovedBeforeTheResponse) {
  Passwords clean;
  setPassword(svr::passwordParam(), "secret");
  Server server({2});
  Tcp t(server);
  RfbTestClient viewer(t.clientFd, t.wait());
  const Version v{3, 8};
  chooseType(viewer, v, 2);
  const std::string challenge = viewer.read(16);
  setPassword(svr::passwordParam(), nullptr);
  viewer.write(classicResponse(challenge, "secret"));
  EXPECT_EQ(readResult(viewer, v), "No password specified for Zel authentication.");
  EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
  EXPECT_STREQ(t.conn->getCloseReason().type(), "AuthError");
}

TEST(SecTypeZelAuth, VerifierAnsweringLaterHoldsTheChallenge) {
  Passwords clean;
  setPassword(svr::passwordParam(), "secret");
  LateVerifier verifier;
  Server server({2}, {plat::String("ZelAuth")}, nullptr, &verifier);
  Tcp t(server);
  RfbTestClient viewer(t.clientFd, t.wait());
  const Version v{3, 8};
  chooseType(viewer, v, 2);
  ASSERT_TRUE(t.runUntil([&] { return verifier.pending != nullptr; }));
  // No challenge before the answer.
  for (int i = 0; i < 20; i++)
    t.loop.processEvents(1);
  char byte;
  EXPECT_EQ(recv(t.clientFd, &byte, 1, MSG_DONTWAIT | MSG_PEEK), -1);
  verifier.finish();
  const std::string challenge = viewer.read(16);
  viewer.write(classicResponse(challenge, "secret"));
  EXPECT_EQ(readResult(viewer, v), "");
}

// RA2

int keyBytesOf(uint32_t type) {
  return type >= 129 ? 32 : 16;
}
bool isRekeyType(uint32_t type) {
  return type == 13 || type == 133;
}
bool isNe(uint32_t type) {
  return type == 6 || type == 130;
}

// The road of one RA2 viewer up to the security result; returns it.
std::string ra2Login(Tcp& t, RfbTestClientRA2& c, const Version& v, uint32_t type,
                     const std::string& user, const std::string& password, int* mode = nullptr) {
  chooseType(c, v, uint8_t(type));
  c.keyExchange(keyBytesOf(type));
  const int m = c.u8();
  if (mode) *mode = m;
  if (m != 0) c.write(Bytes().str8(user).str8(password).s);
  if (isRekeyType(type)) c.rekey();
  if (isNe(type)) c.plain();
  (void)t;
  return readResult(c, v);
}

TEST(SecTypeRA2, AllSixTypesRightAndWrongPassword) {
  Passwords clean;
  setPassword(svr::passwordParam(), "ra2 secret");
  const Version v{3, 8};
  for (uint32_t type : {5u, 6u, 13u, 129u, 130u, 133u}) {
    for (bool right : {true, false}) {
      SCOPED_TRACE("type " + std::to_string(type) + (right ? " right" : " wrong"));
      Server server({type});
      Tcp t(server);
      RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
      int mode = -1;
      const std::string result = ra2Login(t, c, v, type, "", right ? "ra2 secret" : "nope", &mode);
      EXPECT_EQ(mode, 2);
      if (!right) {
        EXPECT_EQ(result, kBadPassword);
        EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
        EXPECT_STREQ(t.conn->getCloseReason().type(), "AuthFailure");
        EXPECT_EQ(t.conn->queries, 0);
        continue;
      }
      EXPECT_EQ(result, "");
      RfbTestClient::ServerInit si = clientInit(c, v);
      EXPECT_EQ(si.width, 64);
      rfb::Security* sec = t.conn->currentSecurity();
      ASSERT_TRUE(sec);
      EXPECT_EQ(sec->isEncrypted(), !isNe(type));
      EXPECT_EQ(sec->encryptionBits(), isNe(type) ? 0 : keyBytesOf(type) * 8);
      // The viewer's key in its wire form: 4 + 2 x modulus bytes.
      EXPECT_EQ(sec->peerKey().size(), 4u + 2u * 128u);
      // A transfer carries the stream states of the encrypted types only.
      rdr::MemOutStream state;
      auto* secType = dynamic_cast<rfb::SSecType*>(sec);
      ASSERT_TRUE(secType);
      secType->serialize(state);
      if (isNe(type))
        EXPECT_EQ(state.length(), 0);
      else
        EXPECT_GT(state.length(), 0);
      c.keyEvent(true, 0x41);
      ASSERT_TRUE(t.runUntil([&] { return !t.conn->keys.empty(); }));
      EXPECT_EQ(t.conn->keys[0].keysym, 0x41u);
      EXPECT_TRUE(t.conn->closeErrors.empty()) << t.conn->summary();
    }
  }
}

// Every step is resumable: a viewer whose bytes arrive one at a time gets
// the same result.
TEST(SecTypeRA2, ByteAtATime) {
  Passwords clean;
  setPassword(svr::passwordParam(), "slowly");
  const Version v{3, 8};
  for (uint32_t type : {5u, 6u, 133u}) {
    SCOPED_TRACE(type);
    Server server({type});
    Tcp t(server);
    RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
    c.byteAtATime = true;
    EXPECT_EQ(ra2Login(t, c, v, type, "", "slowly"), "");
    c.byteAtATime = false;
    EXPECT_EQ(clientInit(c, v).width, 64);
    EXPECT_TRUE(t.conn->closeErrors.empty()) << t.conn->summary();
  }
  // The classic challenge's response too.
  setPassword(svr::passwordParam(), "slowly");
  Server server({2});
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  chooseType(c, v, 2);
  const std::string challenge = c.read(16);
  c.byteAtATime = true;
  c.write(classicResponse(challenge, "slowly"));
  EXPECT_EQ(readResult(c, v), "");
}

TEST(SecTypeRA2, CredentialModes) {
  Passwords clean;
  const Version v{3, 8};
  struct Case {
    const char* name;
    const char* method;
    bool adminPassword;
    int mode;
    const char* user;
    const char* password;
    const char* result;  // "" for success
  };
  const Case cases[] = {
      {"nothing needed", "None", false, 0, "", "", ""},
      {"user name and password", "ZelAuth", true, 1, "admin", "adminpw", ""},
      {"password only", "ZelAuth", false, 2, "", "userpw", ""},
      {"user name only", "GuestAuth", false, 3, "guest", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean.reset();
    setPassword(svr::passwordParam(), "userpw");
    if (c.adminPassword) setPassword(svr::adminPasswordParam(), "adminpw");
    svr::guestPermissionsParam().setParam("d", kPriority);
    Server server({5}, {plat::String(c.method)});
    Tcp t(server);
    RfbTestClientRA2 viewer(t.clientFd, t.wait(), &viewerKey());
    int mode = -1;
    EXPECT_EQ(ra2Login(t, viewer, v, 5, c.user, c.password, &mode), c.result);
    EXPECT_EQ(mode, c.mode);
    EXPECT_TRUE(t.conn->getSession());
  }
}

TEST(SecTypeRA2, CredentialTexts) {
  Passwords clean;
  const Version v{3, 8};
  // Below 4.1 the wire is Latin-1: 0xE9 reaches the verifier as UTF-8.
  setPassword(svr::passwordParam(), "\xc3\xa9t\xc3\xa9");
  {
    Server server({5});
    Tcp t(server);
    RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
    EXPECT_EQ(ra2Login(t, c, v, 5, "", "\xe9t\xe9"), "");
  }
  // The length byte allows user names of 255 bytes.
  const std::string longName(255, 'g');
  svr::guestUserNameParam().setParam(longName.c_str(), kPriority);
  svr::guestPermissionsParam().setParam("v", kPriority);
  {
    Server server({5}, {plat::String("GuestAuth")});
    Tcp t(server);
    RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
    int mode = -1;
    EXPECT_EQ(ra2Login(t, c, v, 5, longName, "", &mode), "");
    EXPECT_EQ(mode, 3);
    ASSERT_TRUE(t.conn->getSession());
    EXPECT_EQ(std::string(t.conn->getSession()->name.get()), longName);
  }
  svr::guestUserNameParam().unset(kPriority, false);
}

// A verifier that fails with an error ends the connection with AuthError
// and one log line naming the error.
TEST(SecTypeRA2, VerifierError) {
  Passwords clean;
  struct Broken : kxauth::UserPasswdVerifierSync {
    const char* name() override { return "Broken"; }
    bool needsUserName(kxauth::SConn&) override { return false; }
    bool needsPassword(kxauth::SConn&) override { return true; }
    kxauth::SSession* verify(kxauth::SConn&, const char*, const char*) override {
      struct BackEndDown : plat::Exception {
        BackEndDown() : Exception("back end unreachable") { setType("BackEndDown"); }
      };
      throw BackEndDown();
    }
  } broken;
  Server server({5}, {plat::String("Broken")});
  server.verifiers.enableVerifier(&broken, true);
  plat::LogDestMem::instance().clear();
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  EXPECT_EQ(ra2Login(t, c, {3, 8}, 5, "", "pw"),
            "An authentication error occurred.  See the Kovalt Server error log for details.");
  EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
  EXPECT_STREQ(t.conn->getCloseReason().type(), "AuthError");
  int lines = 0;
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == "SSecTypeUserPasswd" && e.level == 0) {
      EXPECT_EQ(e.text, "Auth error: [BackEndDown] back end unreachable");
      lines++;
    }
  EXPECT_EQ(lines, 1);
}

// A verifier whose answer comes when the test gives it: the classic
// password's verdict on what the viewer sent.
struct LaterVerifier : kxauth::UserPasswdVerifier {
  struct Pending : Request {
    explicit Pending(LaterVerifier* v) : owner(v) {}
    ~Pending() override { owner->pending = nullptr; }
    LaterVerifier* owner;
    kxauth::SConn* conn = nullptr;
    std::string password;
    Done done;
  };
  const char* name() override { return "Later"; }
  bool needsUserName(kxauth::SConn&) override { return false; }
  bool needsPassword(kxauth::SConn&) override { return true; }
  std::unique_ptr<Request> beginVerify(kxauth::SConn& c, const char*, const char* password,
                                       Done done) override {
    auto p = std::make_unique<Pending>(this);
    p->conn = &c;
    p->password = password;
    p->done = std::move(done);
    pending = p.get();
    return p;
  }
  void answer() {
    Done done = std::move(pending->done);
    std::unique_ptr<kxauth::SSession> s(svr::UserPasswdVerifierZelAuth::instance().verify(
        *pending->conn, "", pending->password.c_str()));
    done(std::move(s), nullptr);
  }
  Pending* pending = nullptr;  // not owned: the connection's
};

// The password step waits for the verifier without holding the loop; a
// connection closed meanwhile takes nothing from the late answer.
TEST(SecTypeRA2, VerifierAnswersLater) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "closed while checking" : "answered");
    LaterVerifier later;
    Server server({5}, {plat::String("Later")});
    server.verifiers.enableVerifier(&later, true);
    Tcp t(server);
    RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
    chooseType(c, {3, 8}, 5);
    c.keyExchange(16);
    EXPECT_EQ(c.u8(), 2);
    c.write(Bytes().str8("").str8("userpw").s);
    ASSERT_TRUE(t.runUntil([&] { return later.pending != nullptr; }));
    // The loop serves on; the connection waits.
    t.settle();
    EXPECT_FALSE(t.conn->isClosed());
    EXPECT_FALSE(t.conn->getSession());
    if (!closeFirst) {
      later.answer();
      EXPECT_EQ(readResult(c, {3, 8}), "");
      EXPECT_TRUE(t.conn->getSession());
      EXPECT_FALSE(later.pending);
      continue;
    }
    t.conn->close(rfb::ConnClose("closed by the test", "TestClose", 3));
    ASSERT_TRUE(t.conn->isClosed());
    if (later.pending) later.answer();
    t.settle();
    EXPECT_FALSE(t.conn->getSession());
    EXPECT_STREQ(t.conn->getCloseReason().type(), "TestClose");
  }
}

TEST(SecTypeRA2, UnexpectedUserName) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  Server server({5});
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  chooseType(c, {3, 8}, 5);
  c.keyExchange(16);
  EXPECT_EQ(c.u8(), 2);
  c.write(Bytes().str8("someone").str8("userpw").s);
  EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
  EXPECT_STREQ(t.conn->getCloseReason().type(), "UnexpectedUser");
  EXPECT_EQ(t.conn->getCloseReason().code(), 3);
  EXPECT_FALSE(t.conn->getSession());
}

// The failed key exchanges each close with their text.
TEST(SecTypeRA2, KeyExchangeFailures) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  crypto::RsaPublicKey mine;
  mine.assign(viewerKey());
  rdr::MemOutStream form;
  mine.write(form, false);
  std::string wideExponent(form.data(), size_t(form.length()));
  // The exponent as wide as the modulus.
  for (size_t i = 4 + 128; i < wideExponent.size(); i++)
    wideExponent[i] = char(0xFF);
  struct Case {
    const char* name;
    RfbTestClientRA2::Options options;
    const char* error;
  };
  std::vector<Case> cases(3);
  cases[0] = {"keys swapped in message 6", {}, "Session key mismatch"};
  cases[0].options.swapDigestKeys = true;
  cases[1] = {"exponent as wide as the modulus", {}, "illegal public exponent"};
  cases[1].options.keyForm = wideExponent;
  cases[2] = {"no key", {}, "illegal key length"};
  cases[2].options.keyForm = Bytes().u32(0xFFFFFFFF).s;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Server server({5});
    Tcp t(server);
    RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
    chooseType(c, {3, 8}, 5);
    try {
      c.keyExchange(16, k.options);
    } catch (ClientError&) {
      // The server stops answering part-way.
    }
    EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
    ASSERT_EQ(t.conn->closeErrors.size(), 1u) << t.conn->summary();
    EXPECT_NE(t.conn->closeErrors[0].find(k.error), std::string::npos) << t.conn->closeErrors[0];
  }
}

// The viewer's public exponent: an RSA key needs an odd one of at least 3
// (1 would send the server's random in the clear), and a wide one would
// cost the server.
TEST(SecTypeRA2, ViewerPublicExponents) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  crypto::RsaPublicKey mine;
  mine.assign(viewerKey());
  rdr::MemOutStream form;
  mine.write(form, false);
  const std::string base(form.data(), size_t(form.length()));
  const size_t nb = (base.size() - 4) / 2;
  struct Case {
    const char* name;
    uint64_t e;
    bool accepted;
  };
  const Case cases[] = {
      {"1", 1, false},
      {"2", 2, false},
      {"4", 4, false},
      {"65536", 65536, false},
      {"2^32 - 2", 0xFFFFFFFEull, false},
      {"2^32 + 1", 0x100000001ull, false},
      {"3", 3, true},
      {"65537", 65537, true},
      {"2^32 - 1", 0xFFFFFFFFull, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string keyForm = base;
    for (size_t i = 0; i < nb; i++)
      keyForm[4 + nb + i] = char(i + 8 >= nb ? uint8_t(k.e >> (8 * (nb - 1 - i))) : 0);
    Server server({5});
    Tcp t(server);
    RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
    chooseType(c, {3, 8}, 5);
    // Message 1, then the viewer's key.
    const std::string head = c.read(4);
    const uint32_t bits = uint32_t(uint8_t(head[0])) << 24 | uint32_t(uint8_t(head[1])) << 16 |
                          uint32_t(uint8_t(head[2])) << 8 | uint8_t(head[3]);
    c.read(2 * ((bits + 7) / 8));
    c.write(keyForm);
    if (k.accepted) {
      // Message 3: the server's random under that key.
      EXPECT_EQ(c.u16(), nb);
      EXPECT_FALSE(t.conn->isClosed()) << t.conn->summary();
      continue;
    }
    EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
    EXPECT_EQ(t.conn->closeErrors.size(), 1u) << t.conn->summary();
    if (t.conn->closeErrors.empty()) continue;
    EXPECT_NE(t.conn->closeErrors[0].find("illegal public exponent"), std::string::npos)
        << t.conn->closeErrors[0];
  }
}

TEST(SecTypeRA2, RandomBeforeThePublicKey) {
  Passwords clean;
  LateKeySource late;
  Server server({5}, {plat::String("ZelAuth")}, &late);
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  chooseType(c, {3, 8}, 5);
  crypto::RsaPublicKey mine;
  mine.assign(viewerKey());
  rdr::MemOutStream form;
  mine.write(form, false);
  c.write(std::string(form.data(), size_t(form.length())) + Bytes().u16(128).s +
          std::string(128, '\x42'));
  EXPECT_TRUE(t.runUntil([&] { return t.conn->isClosed(); }));
  ASSERT_EQ(t.conn->closeErrors.size(), 1u) << t.conn->summary();
  EXPECT_NE(t.conn->closeErrors[0].find("Public key not yet sent"), std::string::npos);
}

TEST(SecTypeRA2, KeyArrivingLaterSendsMessagesOneAndThreeTogether) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  LateKeySource late;
  Server server({5}, {plat::String("ZelAuth")}, &late);
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  chooseType(c, {3, 8}, 5);
  ASSERT_TRUE(t.runUntil([&] { return late.waiter != nullptr; }));
  // Nothing of the viewer's key is known before its message 4.
  ASSERT_TRUE(t.conn->currentSecurity());
  EXPECT_TRUE(t.conn->currentSecurity()->peerKey().empty());
  late.release();
  EXPECT_EQ(c.keyExchange(16), 1024);
  EXPECT_EQ(c.u8(), 2);
  c.write(Bytes().str8("").str8("userpw").s);
  EXPECT_EQ(readResult(c, {3, 8}), "");
}

TEST(SecTypeRA2, ViewerKeyOf4096Bits) {
  if (std::system("openssl version >/dev/null 2>&1") != 0)
    ZEL_SKIP_MISSING() << "openssl is missing";
  FILE* p = popen("openssl genrsa 4096 2>/dev/null | openssl rsa -noout -modulus 2>/dev/null", "r");
  ASSERT_TRUE(p);
  char buf[2048] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  std::string line(buf, n);
  ASSERT_EQ(line.rfind("Modulus=", 0), 0u);
  std::string hex = line.substr(8, 1024);
  std::string modulus;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    modulus.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  ASSERT_EQ(modulus.size(), 512u);
  std::string e(512, '\0');
  e[509] = 1, e[510] = 0, e[511] = 1;
  Server server({5});
  Tcp t(server);
  RfbTestClient c(t.clientFd, t.wait());
  chooseType(c, {3, 8}, 5);
  const std::string head = c.read(4);
  c.read(2 * 128);
  c.write(Bytes().u32(4096).s + modulus + e);
  EXPECT_EQ(c.u16(), 512);
  EXPECT_EQ(c.read(512).size(), 512u);
  EXPECT_TRUE(t.conn->closeErrors.empty()) << t.conn->summary();
}

TEST(SecTypeRA2, VerifierAnsweringLater) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  LateVerifier verifier;
  Server server({13}, {plat::String("ZelAuth")}, nullptr, &verifier);
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  chooseType(c, {3, 8}, 13);
  c.keyExchange(16);
  ASSERT_TRUE(t.runUntil([&] { return verifier.pending != nullptr; }));
  EXPECT_TRUE(t.conn->suspended);
  verifier.finish();
  EXPECT_EQ(c.u8(), 2);
  c.write(Bytes().str8("").str8("userpw").s);
  c.rekey();
  EXPECT_EQ(readResult(c, {3, 8}), "");
  clientInit(c, {3, 8});
}

TEST(SecTypeRA2, KeyGeneratedOnFirstUse) {
  Passwords clean;
  setPassword(svr::passwordParam(), "userpw");
  SmallKeys small;
  const zeltest::TempDir dir("zel-sectypes");
  const std::string file = dir / "fresh.key";
  crypto::RsaPrivateKeyStoreFile store(file.c_str(), nullptr, true, false);
  Server server({5}, {plat::String("ZelAuth")}, &store);
  Tcp t(server);
  RfbTestClientRA2 c(t.clientFd, t.wait(), &viewerKey());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(ra2Login(t, c, {3, 8}, 5, "", "userpw"), "");
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace rfbtest
