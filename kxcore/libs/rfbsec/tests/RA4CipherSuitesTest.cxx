// The RA4 and SignOnly server ciphers behind a generation-5 connection over
// memory, against the test viewer's own exchange and records: every suite
// end to end, the exchange's refusals, the record layer's refusals of
// tampered and replayed records, the level changes of RA4ne, and the PSK
// and identity checks.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MemIo.h"
#include "RfbTestClientV5.h"
#include "TestAuth.h"
#include "TestServerConnV5.h"
#include "crypto/AesGcm.h"
#include "crypto/AesGcmDgram.h"
#include "crypto/EcKey.h"
#include "crypto/PskParams.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/Sha.h"
#include "io/FdSelectManager.h"
#include "io/UdpDgram.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/BadIdException.h"
#include "rfb/MsgWriter.h"
#include "rfb/PskHint.h"
#include "rfb/cipherSuites.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/CipherAesGcm.h"
#include "rfbsec/CipherRA4.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SCipherRA4.h"
#include "rfbsec/SCipherSignOnly.h"

namespace rfbtest {
namespace {

using ::testing::HasSubstr;

// An RSA key of the given size, made once per size.
crypto::RsaPrivateKey& rsaKey(int bits) {
  struct Made {
    int bits;
    // Held by pointer so that references handed out earlier stay valid when the vector grows.
    std::unique_ptr<crypto::RsaPrivateKey> key;
  };
  // Lives until the process ends, so tests and key sources may keep plain pointers to the keys.
  static std::vector<Made> made;
  for (Made& m : made)
    if (m.bits == bits) return *m.key;
  // generate() takes no size, so the size is passed through the global parameter, which keeps this
  // value afterwards.
  plat::Configuration::global()->setParam("RsaModulusBits", std::to_string(bits).c_str(),
                                          plat::kPriorityPreference);
  // The callback does nothing: the key is used as soon as generate() has returned.
  struct Ready : crypto::RsaPrivateKeyReady {
    void keyReady(crypto::RsaPrivateKey&) override {}
  } ready;
  auto key = std::make_unique<crypto::RsaPrivateKey>();
  key->generate(&ready, false);
  made.push_back({bits, std::move(key)});
  return *made.back().key;
}

// Hands out a key at once, or when the test releases it.
class KeySource : public crypto::RsaPrivateKeyGetter {
 public:
  explicit KeySource(crypto::RsaPrivateKey* k) : key(k) {}
  // With hold set the requester is only remembered, and the test answers later through
  // waiter->keyReady. Otherwise the answer comes inside this call, so the requester has to cope
  // with being called back before its request returns.
  void getPrivateKey(crypto::RsaPrivateKeyReady* w) override {
    asked++;
    if (hold)
      waiter = w;
    else
      w->keyReady(*key);
  }
  // Counts a withdrawal even when the requester is not the one remembered, so a test can tell one
  // cancel from two.
  void cancel(crypto::RsaPrivateKeyReady* w) override {
    if (waiter == w) waiter = nullptr;
    cancelled++;
  }
  crypto::RsaPrivateKey* key;
  // To be set before the connection starts, since the key is asked for during the exchange.
  bool hold = false;
  crypto::RsaPrivateKeyReady* waiter = nullptr;
  int asked = 0, cancelled = 0;
};

plat::MBuf<uint8_t> bytes(const std::string& s) {
  return plat::MBuf<uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), int(s.size()), true);
}

// SHA-256 of the key's fixed public form: what "peerRsaHash=" names.
plat::MBuf<uint8_t> keyHash(const crypto::RsaPrivateKey& key) {
  crypto::RsaPublicKey pub;
  pub.assign(key);
  rdr::MemOutStream os;
  // false selects the fixed-width form, in which the exponent is as wide as the modulus. For a
  // 2048-bit key that is 4 + 256 + 256 = 516 bytes.
  pub.write(os, false);
  plat::MBuf<uint8_t> out(32);
  crypto::Sha sha(256);
  sha.update(size_t(os.length()), os.data());
  sha.final(out.data(), 32);
  return out;
}

// Both keys are 32 bytes long; the premaster sizes and the hand-built hash input further down
// count on it.
const std::string kViewerPsk = "viewer pre-shared key 0123456789";
const std::string kServerPsk = "server pre-shared key 9876543210";

// One generation-5 connection over memory served by the real cipher
// factories, and its viewer.
struct Fixture {
  // Builds the server side first and gives the viewer a callback that drives the server whenever
  // the viewer waits for input. Server and viewer thus run in one thread, and a test needs to call
  // drive() itself only when no client call is waiting.
  explicit Fixture(int serverKeyBits = 2048)
      : keys(&rsaKey(serverKeyBits)),
        ra4(&mgr, &keys),
        ne(&mgr, &keys),
        psk(&mgr, &keys),
        sign(&mgr, &keys),
        client(&io, [this] {
          (driven ? driven : conn.get())->drive();
          // The 1000th wait returns false, so a message that never comes ends the test instead of
          // hanging it.
          return ++waits < 1000;
        }) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    mgr.allow256 = true;
    // Lists the suites these tests offer; the choice for one connection still depends on its flags
    // and hints.
    mgr.enabledSuites =
        rfb::SecNums{{0x0202, 0x0303, 0x0B03, 0x0204, 0x0602, 0x0703, 0x0F03, 0x0101}};
    conn = std::make_unique<TestServerConnV5>(&mgr, &auth);
    client.realSuites = true;
    client.viewerKey = &rsaKey(2048);
    // Named from the viewer's side: its own key and the one it expects the server to hold.
    client.ownPsk = kViewerPsk;
    client.serverPsk = kServerPsk;
  }
  // Takes the connection down while the viewer, the factories and the key source still exist. conn
  // must not be null here, which is why a test that destroys the connection itself puts a new one
  // in its place.
  ~Fixture() {
    conn->releaseIo();
    conn.reset();
  }
  // The pre-shared keys on the server's Io; peerKeyOf names the viewer key.
  void addPskFlags(const crypto::RsaPrivateKey& peerKeyOf, const std::string& own = kServerPsk) {
    plat::StrSet flags;
    // The order is the server's own key, the viewer's key, then the hash of the viewer's public
    // key. They become three flags on the Io.
    crypto::writePskParams(flags, bytes(own), bytes(kViewerPsk), keyHash(peerKeyOf));
    for (const plat::String& f : flags)
      io.addFlag(f.get());
  }
  // Flags and the key source's hold are set up before this call, as the connection starts to work
  // from here on.
  void start() { conn->attach(&io); }
  // An offer of the one suite; a PSK suite also gets the keys and hints.
  RfbTestClientV5::Offer offerOnly(uint16_t suite) {
    RfbTestClientV5::Offer offer;
    offer.suites = {suite};
    // Bit 0x400 marks the PSK suites: 0x0602, 0x0703 and 0x0F03 have it, while 0x0B03 does not.
    if (suite & 0x400) {
      addPskFlags(rsaKey(2048));
      offer.params = client.pskHintParams({suite});
    }
    return offer;
  }
  // Joins the reported errors with the close reason, so a check finds its text in whichever place
  // it ended up.
  std::string errors() const {
    std::string all;
    for (const std::string& e : conn->closeErrors)
      all += e + "\n";
    return all + conn->getCloseReason().message();
  }

  io::FdSelectManager loop{true};
  // The declaration order counts: mgr and keys come before the factories that take their
  // addresses, and io before the client that reads from it.
  rfbsec::SCipherFactoryMgr mgr;
  KeySource keys;
  rfbsec::SCipherRA4Factory ra4;
  rfbsec::SCipherRA4neFactory ne;
  rfbsec::SCipherRA4PskFactory psk;
  rfbsec::SCipherSignOnlyFactory sign;
  TestAuth auth;
  MemIo io;
  std::unique_ptr<TestServerConnV5> conn;
  // When set, the viewer's waits drive this connection in place of conn. Not owned; it has to be
  // cleared before that connection is destroyed.
  TestServerConn* driven = nullptr;
  int waits = 0;
  RfbTestClientV5 client;
};

struct SuiteCase {
  uint16_t suite;
  // Length of the server's public curve value: 56 for the suites with bit 0x800, otherwise 32.
  int curveBytes;
};

TEST(RA4CipherSuites, EverySuiteAuthenticatesAndCarriesMessagesInRecords) {
  const SuiteCase cases[] = {{0x0202, 32}, {0x0303, 32}, {0x0B03, 56}, {0x0204, 32},
                             {0x0602, 32}, {0x0703, 32}, {0x0F03, 56}};
  for (const SuiteCase& c : cases) {
    SCOPED_TRACE(rfb::cipherSuiteName(c.suite).str());
    Fixture f;
    RfbTestClientV5::Offer offer = f.offerOnly(c.suite);
    f.start();
    RfbTestClient::ServerInit si;
    ASSERT_NO_THROW(si = f.client.connect(offer)) << f.errors();
    EXPECT_EQ(f.client.chosenSuite, c.suite);
    // The first message opens with a length byte for the curve value, so this byte tells which
    // curve was used.
    EXPECT_EQ(uint8_t(f.client.serverExchangeMsg[0]), c.curveBytes);
    EXPECT_EQ(f.client.serverKeyBits, 2048);
    EXPECT_EQ(f.conn->clientInits, 1);
    // Input and an update pass the records both ways.
    f.client.keyEvent(true, 0x61);
    f.client.updateRequest(false, 0, 0, 8, 8);
    f.conn->drive();
    // drive() only takes the update request in; the reply that readMessage waits for is produced
    // here.
    f.conn->answerRequests();
    RfbTestClient::Message m = f.client.readMessage();
    EXPECT_EQ(m.type, 0);
    ASSERT_EQ(f.conn->keys.size(), 1u);
    EXPECT_EQ(f.conn->keys[0].keysym, 0x61u);
    // The server's view of the peer: the viewer's key in fixed form.
    EXPECT_EQ(f.conn->currentSecurity()->peerKey().size(), size_t(4 + 2 * 256));
    // The cast picks out the suites whose cipher is this class; the others skip the check.
    if (auto* ra4 = dynamic_cast<rfbsec::SCipherRA4*>(f.conn->currentSecurity())) {
      // No datagram channel, no protected endpoint.
      EXPECT_FALSE(ra4->records.aesDgramEndpoint());
    }
    if (c.suite == 0x0204) {
      // The server's output fell to HMAC-SHA1 after authentication.
      EXPECT_EQ(f.client.core->inLevel, 2u);
    }
    EXPECT_TRUE(f.conn->closeErrors.empty()) << f.errors();
  }
}

TEST(RA4CipherSuites, ExchangeRefusals) {
  struct Case {
    const char* name;
    uint16_t suite;
    int serverKeyBits;
    int viewerKeyBits;
    // 0 where the case is not about the nonce.
    int nonceBytes;
    const char* error;
  };
  const Case cases[] = {
      {"1024-bit server key on RA4_256", 0x0303, 1024, 2048, 0,
       "RSA key size of 1024 bits does not meet the 2048 bits required for RA4_256"},
      {"1024-bit server key on RA4b_256", 0x0B03, 1024, 2048, 0,
       "RSA key size of 1024 bits does not meet the 2048 bits required for RA4b_256"},
      {"1024-bit viewer key on RA4_256", 0x0303, 2048, 1024, 0, "illegal key size"},
      {"15-byte nonce on RA4_128", 0x0202, 2048, 2048, 15, "Remote nonce size incorrect"},
      {"32-byte nonce on RA4_128", 0x0202, 2048, 2048, 32, "Remote nonce size incorrect"},
  };
  // RA4_128 uses 16-byte nonces, so the last two cases miss the size once from below and once from
  // above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.serverKeyBits);
    f.client.viewerKey = &rsaKey(c.viewerKeyBits);
    f.client.nonceBytesSent = c.nonceBytes;
    RfbTestClientV5::Offer offer;
    offer.suites = {c.suite};
    f.start();
    // The viewer only notices that the connection failed; the reason is recorded on the server's
    // side and read through errors().
    EXPECT_THROW(f.client.connect(offer), ClientError);
    EXPECT_THAT(f.errors(), HasSubstr(c.error));
  }
  // A 1024-bit key is enough for RA4_128.
  Fixture f(1024);
  RfbTestClientV5::Offer offer = f.offerOnly(0x0202);
  f.start();
  EXPECT_NO_THROW(f.client.connect(offer)) << f.errors();
  EXPECT_EQ(f.client.serverKeyBits, 1024);
}

TEST(RA4CipherSuites, KeyArrivingLaterSendsTheFirstMessageThen) {
  Fixture f;
  f.keys.hold = true;
  RfbTestClientV5::Offer offer = f.offerOnly(0x0202);
  f.start();
  // The handshake is taken step by step, because connect() would wait for the server's first
  // message, which cannot come before the key is released.
  f.client.versionHandshake();
  f.client.sendOffer(offer);
  EXPECT_EQ(f.client.readChoice(), 0x0202);
  // The request is made once and stays open after the choice has been sent.
  EXPECT_EQ(f.keys.asked, 1);
  ASSERT_TRUE(f.keys.waiter);
  f.keys.waiter->keyReady(*f.keys.key);
  // The key source does not clear its waiter when the test answers, so it is done by hand.
  f.keys.waiter = nullptr;
  ASSERT_NO_THROW(f.client.runRealExchange()) << f.errors();
  f.client.confirmKeys();
  // A readable offer shows that the server went on to authentication with the keys of the late
  // exchange.
  EXPECT_FALSE(f.client.readMethodOffer().empty());
}

TEST(RA4CipherSuites, NonceBeforeTheServersKeyIsRefused) {
  Fixture f;
  f.keys.hold = true;
  RfbTestClientV5::Offer offer = f.offerOnly(0x0202);
  f.start();
  f.client.versionHandshake();
  f.client.sendOffer(offer);
  f.client.readChoice();
  // Message 2 and then a "message 4" while the key is still being made.
  crypto::EcKey ec(crypto::EcKey::Curve25519);
  ec.generate();
  rdr::MemOutStream m2;
  ec.writePublic(m2);
  crypto::RsaPublicKey pub;
  pub.assign(rsaKey(2048));
  // true selects the form with a 16-bit exponent length and a short exponent, the one the viewer's
  // message uses. keyHash above takes the fixed form instead.
  pub.write(m2, true);
  f.client.sendMsg(Bytes().u16(23).raw(std::string(m2.data(), size_t(m2.length()))).s);
  // 256 bytes is the ciphertext size for a 2048-bit key. The content does not matter, as the
  // server has no private key to decrypt it with.
  f.client.sendMsg(Bytes().u16(23).u16(256).raw(std::string(256, 'c')).s);
  // No client call is waiting here, so the server has to be driven by hand to take the two
  // messages.
  for (int i = 0; i < 3; i++)
    f.conn->drive();
  EXPECT_TRUE(f.conn->isClosed());
  EXPECT_THAT(f.errors(), HasSubstr("Public key not yet sent"));
  // The request was withdrawn with the connection.
  f.conn->releaseIo();
  f.conn.reset();
  // The waiter was never answered, so only the cancel made on destruction can have cleared it.
  EXPECT_EQ(f.keys.waiter, nullptr);
  f.conn = std::make_unique<TestServerConnV5>(&f.mgr, &f.auth);
}

TEST(RA4CipherSuites, ClosingWhileTheKeyIsMadeLeavesNoRequest) {
  // One suite of each kind: both the RSA exchange and the signing cipher ask the key source and
  // have to withdraw.
  for (uint16_t suite : {uint16_t(0x0202), uint16_t(0x0101)}) {
    SCOPED_TRACE(suite);
    Fixture f;
    f.keys.hold = true;
    // SignOnly is not chosen without this flag; RA4_128 is chosen either way.
    f.io.addFlag("secureTransport");
    RfbTestClientV5::Offer offer;
    offer.suites = {suite};
    f.start();
    f.client.versionHandshake();
    f.client.sendOffer(offer);
    f.client.readChoice();
    // Makes sure that a request is open, as the checks after the close would otherwise prove
    // little.
    EXPECT_TRUE(f.keys.waiter);
    f.conn->releaseIo();
    f.conn.reset();
    EXPECT_EQ(f.keys.waiter, nullptr);
    EXPECT_EQ(f.keys.cancelled, 1);
    f.conn = std::make_unique<TestServerConnV5>(&f.mgr, &f.auth);
  }
}

// Records after authentication: each fault closes the connection.
TEST(RA4CipherSuites, TamperedAndReplayedRecordsAreRefused) {
  enum Fault { kTampered, kReplayed, kReordered };
  struct Case {
    const char* name;
    uint16_t suite;
    Fault fault;
  };
  const Case cases[] = {
      {"RA4_128 tampered", 0x0202, kTampered},   {"RA4_256 tampered", 0x0303, kTampered},
      {"RA4_128 replayed", 0x0202, kReplayed},   {"RA4b_256 replayed", 0x0B03, kReplayed},
      {"RA4_128 reordered", 0x0202, kReordered}, {"RA4-PSK_256 reordered", 0x0703, kReordered}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    RfbTestClientV5::Offer offer = f.offerOnly(c.suite);
    f.start();
    ASSERT_NO_THROW(f.client.connect(offer)) << f.errors();
    // One good round first. It leaves exactly one key event on the server, the count that must not
    // change after the fault.
    f.client.keyEvent(true, 0x62);
    f.client.updateRequest(false, 0, 0, 4, 4);
    f.conn->drive();
    f.conn->answerRequests();
    f.client.readMessage();
    ASSERT_EQ(f.conn->keys.size(), 1u);
    if (c.fault == kReplayed) {
      // The same record again: its nonce is behind.
      f.client.sendRaw(f.client.lastRecords);
    } else if (c.fault == kReordered) {
      // Two records, the second first.
      std::vector<std::string> held;
      // While this is set, the records the client makes are collected here instead of being sent,
      // one entry for each event.
      f.client.heldRecords = &held;
      f.client.keyEvent(true, 0x63);
      f.client.keyEvent(true, 0x64);
      f.client.heldRecords = nullptr;
      ASSERT_EQ(held.size(), 2u);
      // The server decrypts held[1] with the nonce due for held[0], so the first record to arrive
      // already fails.
      f.client.sendRaw(held[1] + held[0]);
    } else {
      f.client.corruptNextRecord = true;
      f.client.keyEvent(true, 0x63);
    }
    for (int i = 0; i < 5; i++)
      f.conn->drive();
    EXPECT_TRUE(f.conn->isClosed());
    // Still the event from the good round: nothing from a refused record reached the message
    // handler.
    EXPECT_EQ(f.conn->keys.size(), 1u);
    // One error text serves the three faults. A record is a 2-byte length, the ciphertext and a
    // 16-byte tag, with no nonce of its own, so a record out of turn shows only as a tag that does
    // not match.
    EXPECT_THAT(f.errors(), HasSubstr("AES authentication failure"));
  }
}

TEST(RA4CipherSuites, LevelChangesOfTheViewer) {
  struct Case {
    const char* name;
    uint16_t suite;
    // Chooses whether the level change is sent before or after the viewer has authenticated.
    bool beforeAuth;
    int level;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"RA4ne level 2 before authentication", 0x0204, true, 2, "cannot drop encryption yet"},
      {"RA4ne level 3", 0x0204, false, 3, "invalid level"},
      {"RA4ne level 2 after authentication", 0x0204, false, 2, nullptr},
      {"RA4ne level 1 after authentication", 0x0204, false, 1, nullptr},
      {"RA4 level 2", 0x0202, false, 2, "level not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    RfbTestClientV5::Offer offer;
    offer.suites = {c.suite};
    f.start();
    if (c.beforeAuth) {
      // Stops when the server has offered its authentication methods, so the keys are in use but
      // the viewer is not authenticated yet.
      f.client.authenticateUpToOffer(offer);
    } else {
      f.client.authenticate(offer);
    }
    f.client.sendLevelChange(c.level);
    // A refused change after authentication is followed by one more message, so the server has
    // further input to work on when it is driven below.
    if (!c.beforeAuth && c.error) f.client.sendMsg(Bytes().u16(16).u8(1).s);
    if (!c.beforeAuth) {
      if (!c.error) {
        // ClientInit already travels at the new level, so the change is tested from the first
        // message after it.
        EXPECT_NO_THROW(f.client.clientInit(true)) << f.errors();
        // Its records now are HMAC-SHA1 (level 2) or AES-GCM-128 and pass.
        f.client.keyEvent(true, 0x64);
        for (int i = 0; i < 3; i++)
          f.conn->drive();
        ASSERT_EQ(f.conn->keys.size(), 1u) << f.errors();
        // An accepted case ends here. Its error is null and must not reach HasSubstr below.
        continue;
      }
    }
    for (int i = 0; i < 5; i++)
      f.conn->drive();
    EXPECT_TRUE(f.conn->isClosed());
    EXPECT_THAT(f.errors(), HasSubstr(c.error));
  }
}

TEST(RA4CipherSuites, PskSuitesNeedTheKeysTheHintsAndThePeerNamed) {
  struct Case {
    const char* name;
    bool flags;
    bool wrongHint;
    bool otherPeer;
    // Null stands for kServerPsk, on the connection as well as in the viewer.
    const char* serverPsk;
    const char* error;
  };
  const Case cases[] = {
      {"no pre-shared keys on the connection", false, false, false, nullptr,
       "NoMatchingCipherSuites"},
      {"a hint for another pair", true, true, false, nullptr, "NoMatchingCipherSuites"},
      {"another viewer key than named", true, false, true, nullptr, "Bad peer identity"},
      {"a server key of 15 bytes", true, false, false, "fifteen bytes!!", "PSK too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The viewer in the Fixture uses the 2048-bit key. Naming the 1024-bit one lets the suite be
    // chosen and the exchange run, so the refusal comes from the identity check.
    if (c.flags)
      f.addPskFlags(c.otherPeer ? rsaKey(1024) : rsaKey(2048),
                    c.serverPsk ? c.serverPsk : kServerPsk);
    RfbTestClientV5::Offer offer;
    offer.suites = {0x0602};
    if (c.serverPsk) f.client.serverPsk = c.serverPsk;
    // Only the hint is made with the wrong key. The right one is put back before the connection
    // starts, so the refusal can come from the hint alone.
    if (c.wrongHint) f.client.serverPsk = "not the server's pre-shared key!";
    offer.params = f.client.pskHintParams({0x0602});
    f.client.serverPsk = c.serverPsk ? c.serverPsk : kServerPsk;
    f.start();
    EXPECT_THROW(f.client.connect(offer), ClientError);
    EXPECT_THAT(f.errors(), HasSubstr(c.error));
  }
  // The non-PSK suites are still there for such a viewer.
  Fixture f;
  RfbTestClientV5::Offer offer;
  // The PSK suite is first in the viewer's list, but this connection has no pre-shared keys in its
  // flags, so the server passes over it and takes 0x0202.
  offer.suites = {0x0602, 0x0202};
  offer.params = f.client.pskHintParams({0x0602});
  f.start();
  EXPECT_NO_THROW(f.client.connect(offer)) << f.errors();
  EXPECT_EQ(f.client.chosenSuite, 0x0202);
}

// Every log source, at the highest level.
std::vector<std::string> allLogSources() {
  // Gathered from the registered sources at run time, so a source added later is covered without a
  // change here.
  std::vector<std::string> names;
  for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
    names.emplace_back(s->getName());
  return names;
}

std::string hexOf(const std::string& bytes) {
  plat::String hex = plat::String::adopt(
      plat::binToHex(int(bytes.size()), bytes.data()));
  return hex.get();
}

TEST(RA4CipherSuites, PskSuitesDropTheKeysFromTheFlagsAndNeverLogThem) {
  const plat::MBuf<uint8_t> hash = keyHash(rsaKey(2048));
  // The two pre-shared keys and the hash of the viewer's public key, which is the one offerOnly
  // names as peer.
  const std::string secrets[] = {
      hexOf(kServerPsk), hexOf(kViewerPsk),
      hexOf(std::string(reinterpret_cast<const char*>(hash.data()), size_t(hash.length())))};
  for (uint16_t suite : {0x0602, 0x0703, 0x0F03}) {
    SCOPED_TRACE(rfb::cipherSuiteName(suite).str());
    // Made before the Fixture, so that messages from its setup are captured too. INT_MAX lets
    // every level through.
    plattest::LogCapture log(allLogSources(), INT_MAX);
    Fixture f;
    // These two flags have nothing to do with the keys and must still be there at the end.
    f.io.addFlag("requiresPsk");
    f.io.addFlag("user=anna");
    RfbTestClientV5::Offer offer = f.offerOnly(suite);
    // The two flags above and the three that offerOnly added. Without this count, the check after
    // the exchange could pass because the keys were never there.
    ASSERT_EQ(f.io.getFlags().size(), 5u);
    f.start();
    ASSERT_NO_THROW(f.client.connect(offer)) << f.errors();
    EXPECT_EQ(f.client.chosenSuite, suite);
    std::vector<std::string> left;
    for (const plat::String& flag : f.io.getFlags())
      left.emplace_back(flag.str());
    EXPECT_EQ(left, (std::vector<std::string>{"requiresPsk", "user=anna"}));
    // Records still pass: the exchange kept what it needed.
    f.client.keyEvent(true, 0x62);
    for (int i = 0; i < 3; i++)
      f.conn->drive();
    EXPECT_EQ(f.conn->keys.size(), 1u) << f.errors();
    // An empty capture would let the searches below succeed without having looked at anything.
    EXPECT_FALSE(log.lines.empty());
    for (const std::string& secret : secrets) {
      EXPECT_FALSE(log.contains(secret)) << log.all();
    }
  }
}

TEST(RA4CipherSuites, SignOnlyOnASecureTransportOnly) {
  {
    // First without the flag: the suite is enabled in the manager, so its absence from the choice
    // is due to the transport.
    Fixture f;
    RfbTestClientV5::Offer offer = f.offerOnly(0x0101);
    f.start();
    EXPECT_THROW(f.client.connect(offer), ClientError);
    EXPECT_THAT(f.errors(), HasSubstr("NoMatchingCipherSuites"));
  }
  Fixture f;
  f.io.addFlag("secureTransport");
  // The endpoint text that the viewer expects under the signature, which is what the server signs
  // for the memory Io.
  f.client.serverEndpoint = "memory";
  RfbTestClientV5::Offer offer = f.offerOnly(0x0101);
  f.start();
  ASSERT_NO_THROW(f.client.connect(offer)) << f.errors();
  EXPECT_TRUE(f.client.signatureVerified);
  EXPECT_EQ(f.client.serverKeyBits, 2048);
  f.client.keyEvent(true, 0x65);
  for (int i = 0; i < 3; i++)
    f.conn->drive();
  EXPECT_EQ(f.conn->keys.size(), 1u);
}

TEST(RA4CipherSuites, SignOnlySignsRandomsTranscriptAndEndpoint) {
  Fixture f;
  // With the key held back, the signature cannot be made yet and the data waiting for it can be
  // inspected.
  f.keys.hold = true;
  f.io.addFlag("secureTransport");
  RfbTestClientV5::Offer offer = f.offerOnly(0x0101);
  f.start();
  f.client.versionHandshake();
  f.client.sendOffer(offer);
  f.client.readChoice();
  auto* cipher = dynamic_cast<rfbsec::SCipherSignOnly*>(f.conn->currentSecurity());
  ASSERT_TRUE(cipher);
  EXPECT_TRUE(cipher->waitingForKey());
  // Two randoms, the transcript (u32 versions, one suite, the order flag,
  // an empty hint list, u32 versions, the suite: 25 bytes), u32 length and
  // "memory".
  const plat::MBuf<uint8_t>& signedData = cipher->toBeSigned();
  // 68 is the two 32-byte randoms and the 4-byte length in front of the endpoint text. With 25
  // bytes of transcript and 6 of text the whole is 99 bytes.
  ASSERT_EQ(signedData.length(), 68 + 25 + 6);
  // Starts at byte 89, behind the randoms and the transcript, and takes the remaining ten: the
  // length and the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(signedData.data()) + 64 + 25, 10),
            Bytes().u32(6).s + "memory");
  // Signs inside the call. The cipher then has no more use for the collected data, which the next
  // check expects to be gone.
  f.keys.waiter->keyReady(*f.keys.key);
  f.keys.waiter = nullptr;
  EXPECT_TRUE(cipher->toBeSigned().empty());
  f.client.serverEndpoint = "memory";
  ASSERT_NO_THROW(f.client.runRealExchange()) << f.errors();
  EXPECT_TRUE(f.client.signatureVerified);
  f.client.confirmKeys();
  EXPECT_FALSE(f.client.readMethodOffer().empty());
}

TEST(RA4CipherSuites, SignOnlySignatureCoversTheEndpoint) {
  // The viewer expecting another endpoint text rejects the signature.
  Fixture f;
  f.io.addFlag("secureTransport");
  // Same length as the real text and different in the last letter, so the content itself has to be
  // covered by the signature.
  f.client.serverEndpoint = "memorx";
  RfbTestClientV5::Offer offer = f.offerOnly(0x0101);
  f.start();
  try {
    f.client.connect(offer);
    ADD_FAILURE() << "signature accepted";
  } catch (ClientError& e) {
    // This refusal is the viewer's own, so the text is in its exception and not among the server's
    // errors.
    EXPECT_THAT(e.what(), HasSubstr("signature"));
  }
}

// The server's first protected record, opened with AES-GCM itself: the
// key material is the AES key and then the 12-byte nonce, the record's
// length header is the additional data, the tag is 16 bytes.
TEST(RA4CipherSuites, FirstRecordOpensWithTheKeyMaterialLayout) {
  for (uint16_t suite : {uint16_t(0x0202), uint16_t(0x0303)}) {
    SCOPED_TRACE(rfb::cipherSuiteName(suite).str());
    Fixture f;
    RfbTestClientV5::Offer offer;
    offer.suites = {suite};
    f.start();
    f.client.versionHandshake();
    f.client.sendOffer(offer);
    f.client.readChoice();
    // Ends before the viewer reads the key confirmation, which leaves the server's first record on
    // the wire for this test to take.
    f.client.runRealExchange();
    f.conn->drive();
    // Takes the raw bytes past the client, which would otherwise open the record itself.
    const std::string wire = f.io.take();
    // The key establishment in the clear, then one record with the digest.
    const std::string keyEst = Bytes::framed(Bytes().u16(22).u8(0).u8(0).u8(1).s);
    ASSERT_GE(wire.size(), keyEst.size() + 2);
    EXPECT_EQ(wire.substr(0, keyEst.size()), keyEst);
    const std::string record = wire.substr(keyEst.size());
    // Big-endian, and counting the ciphertext without the tag. A 37-byte message gives a record of
    // 2 + 37 + 16 = 55 bytes.
    const size_t len = size_t(uint8_t(record[0])) << 8 | uint8_t(record[1]);
    ASSERT_EQ(record.size(), 2 + len + 16);
    const int keyBytes = suite == 0x0303 ? 32 : 16;
    plat::MBuf<uint8_t> m;
    f.client.core->myInCookie = f.client.core->myCookie;
    // 28 bytes for a 16-byte key and 44 for a 32-byte one, the nonce being the last 12.
    f.client.core->keyingMaterial(m, keyBytes + 12, true, true);
    crypto::AesGcm gcm;
    gcm.setKey(m.data(), keyBytes);
    // GCM does not pad, so the plaintext is as long as the ciphertext.
    std::string plain(len, '\0');
    unsigned char tag[16];
    const auto* bytesIn = reinterpret_cast<const unsigned char*>(record.data());
    // Computes the tag without judging it, so the comparison with the one on the wire is made by
    // hand below.
    gcm.cryptAndTag(crypto::AesGcm::kDecrypt, m.data() + keyBytes, 12, bytesIn, 2, bytesIn + 2,
                    reinterpret_cast<unsigned char*>(plain.data()), len, tag, 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag), 16), record.substr(2 + len));
    // A framed message 22 of subtype 2 with its 32 bytes.
    EXPECT_EQ(plain.substr(0, 5), Bytes().u16(0x8000 | 35).u16(22).u8(2).s);
    // 2 framing bytes and the 35 they announce: a 2-byte type, the subtype and 32 bytes of digest.
    EXPECT_EQ(plain.size(), 37u);
  }
}

// A connection moved to another server connection keeps its records, and
// key renewals go on from there.
TEST(RA4CipherSuites, TransferAndRenegotiationKeepTheRecords) {
  // Covers both key sizes, a PSK suite, and RA4ne, whose two directions use different record
  // types.
  const uint16_t suites[] = {0x0202, 0x0303, 0x0204, 0x0602};
  for (uint16_t suite : suites) {
    SCOPED_TRACE(rfb::cipherSuiteName(suite).str());
    Fixture f;
    RfbTestClientV5::Offer offer = f.offerOnly(suite);
    f.start();
    ASSERT_NO_THROW(f.client.connect(offer)) << f.errors();
    // A renewal before the move.
    f.client.requestRekey();
    // The viewer has to act on the server's renewal message before it sends again, or the two
    // sides would hold different keys.
    f.client.handleKeyMsg(f.client.readFramedMsg());
    f.client.keyEvent(true, 0x41);
    f.conn->drive();
    ASSERT_EQ(f.conn->keys.size(), 1u) << f.errors();
    if (suite == 0x0204) {
      // The server's output is HMAC-SHA1, its input still AES-GCM-128.
      auto* ne = dynamic_cast<rfbsec::SCipherRA4ne*>(f.conn->currentSecurity());
      ASSERT_TRUE(ne);
      EXPECT_TRUE(ne->records.aesIn());
      EXPECT_TRUE(ne->records.hmacOut());
      EXPECT_FALSE(ne->records.aesOut());
      // inState gets the input's state by itself. Its length tells where the output's kind byte
      // stands in os: behind the first kind byte and that state.
      rdr::MemOutStream os, inState;
      ne->records.saveState(os);
      ne->records.aesIn()->serialize(inState);
      // Kind 1 (AES-GCM) and the input's state, then kind 2 (HMAC-SHA1).
      EXPECT_EQ(uint8_t(os.data()[0]), 1);
      // Makes sure that the byte read next exists.
      ASSERT_GT(os.length(), 1 + inState.length());
      EXPECT_EQ(uint8_t(os.data()[1 + inState.length()]), 2);
    }
    rdr::MemOutStream state;
    f.conn->serialize(state);
    // Declared before the connection that uses it, so it is destroyed after it.
    MemIo io2;
    TestServerConnV5 moved(&f.mgr, &f.auth);
    moved.io = &io2;
    io2.setHandler(&moved, true);
    moved.start(&io2);
    // The connection is attached to its new Io first and then takes over the saved state, key and
    // counter positions included.
    rdr::MemInStream in(state.data(), state.length());
    ASSERT_NO_THROW(moved.unserialize(in));
    // From here on the viewer's bytes go to the new connection, still under the keys and counts it
    // had with the old one.
    f.client.setMemIo(&io2);
    // Without this the viewer's waits would go on driving the old connection, and no reply would
    // come.
    f.driven = &moved;
    f.client.keyEvent(true, 0x42);
    moved.drive();
    ASSERT_EQ(moved.keys.size(), 1u) << moved.summary();
    EXPECT_EQ(moved.keys[0].keysym, 0x42u);
    // The key event proved the input direction; the bell, message type 2, proves the output.
    moved.bell();
    EXPECT_EQ(f.client.readMessage().type, 2);
    // A second renewal, now against the moved connection: it has to have what is needed to derive
    // new keys, not just the current ones.
    f.client.requestRekey();
    f.client.handleKeyMsg(f.client.readFramedMsg());
    f.client.keyEvent(false, 0x42);
    moved.drive();
    EXPECT_EQ(moved.keys.size(), 2u);
    EXPECT_TRUE(moved.closeErrors.empty()) << moved.summary();
    // The old connection is still alive, so its view of the viewer's key can be compared directly.
    EXPECT_EQ(std::vector<uint8_t>(moved.currentSecurity()->peerKey().begin(),
                                   moved.currentSecurity()->peerKey().end()),
              std::vector<uint8_t>(f.conn->currentSecurity()->peerKey().begin(),
                                   f.conn->currentSecurity()->peerKey().end()));
    // moved ends with this pass of the loop, before the Fixture, so no pointer to it may stay
    // behind.
    f.driven = nullptr;
    moved.releaseIo();
  }
}

// The connection's datagram channel (a real datagram socket pair) gets
// AES-GCM datagrams once both directions are keyed; renewals re-key it in
// place.
TEST(RA4CipherSuites, DatagramChannelIsProtectedOnceBothDirectionsAreKeyed) {
  Fixture f;
  // Two UDP sockets on loopback, connected to each other.
  int fds[2];
  // Zeroed, so the port is 0 and the system picks a free one for each socket.
  sockaddr_in a[2] = {};
  for (int i = 0; i < 2; i++) {
    fds[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    a[i].sin_family = AF_INET;
    a[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fds[i], reinterpret_cast<sockaddr*>(&a[i]), sizeof(a[i])), 0);
    socklen_t len = sizeof(a[i]);
    // Reads back the port chosen by bind, which the other socket needs for its connect.
    getsockname(fds[i], reinterpret_cast<sockaddr*>(&a[i]), &len);
  }
  for (int i = 0; i < 2; i++)
    ASSERT_EQ(::connect(fds[i], reinterpret_cast<sockaddr*>(&a[1 - i]), sizeof(a[0])), 0);
  plat::SharedPtr<io::Dgram> raw(new io::UdpDgram(fds[0]));
  // Put in place before the connection starts, so that the cipher finds the channel when it has
  // its keys.
  f.conn->mediaDgram = raw;
  plat::SharedPtr<io::Dgram> viewerRaw(new io::UdpDgram(fds[1]));
  crypto::AesGcmDgram viewerDgram(viewerRaw);
  RfbTestClientV5::Offer offer = f.offerOnly(0x0202);
  f.start();
  ASSERT_NO_THROW(f.client.connect(offer)) << f.errors();
  auto* cipher = dynamic_cast<rfbsec::SCipherRA4*>(f.conn->currentSecurity());
  ASSERT_TRUE(cipher);
  io::Dgram* installed = f.conn->mediaDgram.get();
  // The connection now holds a protecting endpoint where the plain one was, so users of mediaDgram
  // need not know about the change.
  ASSERT_NE(installed, raw.get());
  EXPECT_EQ(installed, cipher->records.aesDgramEndpoint());

  // The viewer keys its side from its own core: 16-byte key, 12-byte nonce.
  auto keyViewer = [&] {
    // Seen from the viewer: its incoming key is the one the server sends with.
    for (bool incoming : {true, false}) {
      plat::MBuf<uint8_t> m;
      f.client.core->keyingMaterial(m, 28, incoming, false);
      viewerDgram.setKey(plat::MBuf<unsigned char>(m.data(), 16, true), m.data() + 16,
                         incoming ? crypto::DIR_IN : crypto::DIR_OUT);
    }
  };
  auto exchange = [&](const std::string& tag) {
    // The tag makes the texts of the two rounds differ, so a datagram left over from the first
    // cannot pass for one of the second.
    const std::string down = "to the viewer " + tag, up = "to the server " + tag;
    io::DgramBuf b;
    b.len = int32_t(down.size());
    b.data = reinterpret_cast<const unsigned char*>(down.data());
    f.conn->mediaDgram->send(1, &b);
    io::DgramBuf got = viewerDgram.receive();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), size_t(got.len)), down);
    b.len = int32_t(up.size());
    b.data = reinterpret_cast<const unsigned char*>(up.data());
    viewerDgram.send(1, &b);
    got = f.conn->mediaDgram->receive();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), size_t(got.len)), up);
  };
  keyViewer();
  exchange("1");
  // A datagram whose tag does not hold is dropped.
  {
    // Written straight to the viewer's socket, past its AES-GCM endpoint, so it reaches the server
    // without a valid tag.
    std::string forged(40, 'f');
    ::send(fds[1], forged.data(), forged.size(), 0);
    // A bad datagram yields null data and no exception, and the second round below shows that the
    // channel goes on working.
    EXPECT_EQ(f.conn->mediaDgram->receive().data, nullptr);
  }
  f.client.requestRekey();
  f.client.handleKeyMsg(f.client.readFramedMsg());
  // The server takes the viewer's switch.
  for (int i = 0; i < 3; i++)
    f.conn->drive();
  EXPECT_EQ(f.conn->mediaDgram.get(), installed);
  // The viewer's endpoint is not tied to its core, so the renewed keys have to be copied over by
  // hand. Its old ones no longer fit the server's.
  keyViewer();
  exchange("2");
}

// The exchange's own operations.

// Input that arrives a byte at a time; running out rewinds to the
// checkpoint.
class ByteInStream : public rdr::InStream {
 public:
  explicit ByteInStream(const std::string& bytes) : data_(bytes) {
    // Starts with nothing readable; feedOne moves end forward. The pointers refer to this object's
    // own string, so it must not be copied or moved.
    ptr = end = checkpointPtr = data_.data();
  }
  bool more() const { return end < data_.data() + data_.size(); }
  void feedOne() {
    if (more()) end++;
  }
  uint64_t pos() override { return int(ptr - data_.data()); }
  // No more data can be fetched from here, so a reader that needs more than was fed has to stop
  // and try again.
  bool overrun(int) override { return false; }

 private:
  std::string data_;
};

// The messages an exchange writes, each its payload.
struct Capture : rfb::MsgWriter {
  // Only the address of os_ is taken, as the member is not constructed yet. Messages go to cur, so
  // os_ is not where they are collected.
  explicit Capture(rfb::SConnection* c) : MsgWriter(c, &os_) {}
  rdr::OutStream* startMsg(int type) override {
    EXPECT_EQ(type, 23);
    // Empties the buffer, so an entry in msgs holds one message and nothing of the one before.
    cur.reset();
    return &cur;
  }
  void endMsg(bool) override {
    // A message without payload may have a null buffer, which std::string does not accept.
    msgs.emplace_back(cur.data() ? cur.data() : "", size_t(cur.length()));
  }
  rdr::MemOutStream os_, cur;
  std::vector<std::string> msgs;
};

// Feeds msg a byte at a time: every split point is one more attempt.
int feedBytes(rfbsec::CipherRA4& ex, Capture& w, const std::string& msg) {
  ByteInStream in(msg);
  int attempts = 0;
  for (;;) {
    in.feedOne();
    // Equals the number of bytes fed so far. Callers compare the result with the message length,
    // which shows that the message was neither taken early nor needed another call after its last
    // byte.
    attempts++;
    if (ex.processMessage(&w, in)) return attempts;
    // The whole message is in and was still not accepted; going on would loop forever.
    if (!in.more()) throw std::runtime_error("message not taken");
  }
}

std::string str(const plat::MBuf<uint8_t>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

TEST(CipherRA4, BothRolesAgreeWithMessagesFedAtEverySplitPoint) {
  struct Case {
    uint32_t suite;
    // The nonces are 16 bytes each for the 128-bit suites and 32 for the 256-bit ones. 0x0602
    // gives 34 for the secret, 32 for the nonces and 34 for each pre-shared key: 134 bytes.
    int premasterBytes;
  };
  // u16 length and the ECDH secret, both nonces (and both PSKs).
  const Case cases[] = {{0x0202, 2 + 32 + 32},
                        {0x0303, 2 + 32 + 64},
                        {0x0B03, 2 + 56 + 64},
                        {0x0602, 2 + 32 + 32 + 2 + 32 + 2 + 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(rfb::cipherSuiteName(c.suite).str());
    Fixture f;
    f.start();
    // The two sides use keys of different sizes, so a mix-up of own and peer key would show. 1024
    // bits is enough for a 128-bit suite.
    KeySource serverKeys(&rsaKey(2048)), viewerKeys(&rsaKey(1024));
    // Bit 0x100 marks the 256-bit suites, which require 2048 bits: 0x0303 and 0x0B03 here.
    if (c.suite & 0x100) viewerKeys.key = &rsaKey(2048);
    Capture sw(f.conn.get()), vw(f.conn.get());
    rfbsec::CipherRA4 server(c.suite, *f.conn, &serverKeys, true);
    rfbsec::CipherRA4 viewer(c.suite, *f.conn, &viewerKeys, false);
    server.start(&sw);
    viewer.start(&vw);
    // Both key sources answer at once, so start() has already written the first message: the curve
    // value and the public key.
    ASSERT_EQ(sw.msgs.size(), 1u);
    ASSERT_EQ(vw.msgs.size(), 1u);
    EXPECT_EQ(uint8_t(sw.msgs[0][0]), (c.suite & 0x800) ? 56 : 32);
    // Message 1 to the viewer, which answers with its nonce at once.
    EXPECT_EQ(feedBytes(viewer, vw, sw.msgs[0]), int(sw.msgs[0].size()));
    ASSERT_EQ(vw.msgs.size(), 2u);
    EXPECT_EQ(feedBytes(server, sw, vw.msgs[0]), int(vw.msgs[0].size()));
    // The viewer's public key is in, so the server's nonce can go out encrypted under it.
    ASSERT_EQ(sw.msgs.size(), 2u);
    EXPECT_EQ(feedBytes(server, sw, vw.msgs[1]), int(vw.msgs[1].size()));
    EXPECT_EQ(feedBytes(viewer, vw, sw.msgs[1]), int(sw.msgs[1].size()));
    EXPECT_TRUE(server.isFinished());
    EXPECT_TRUE(viewer.isFinished());
    plat::MBuf<uint8_t> ps, pv;
    if (c.suite & 0x400) {
      // The arguments are the peer's key, the own key and the hash of the peer's public key, so
      // the two sides pass mirrored values and must still arrive at the same premaster.
      server.setPsk(bytes(kViewerPsk), bytes(kServerPsk), keyHash(*viewerKeys.key));
      viewer.setPsk(bytes(kServerPsk), bytes(kViewerPsk), keyHash(*serverKeys.key));
      server.premasterPsk(ps);
      viewer.premasterPsk(pv);
      EXPECT_NO_THROW(server.checkPeerIdentity());
      EXPECT_NO_THROW(viewer.checkPeerIdentity());
    } else {
      server.premaster(ps);
      viewer.premaster(pv);
    }
    EXPECT_EQ(ps.length(), c.premasterBytes);
    EXPECT_EQ(str(ps), str(pv));
    // Hands the transcript out once; the last check of the loop finds it empty.
    const std::string ts = str(server.takeTranscript()), tv = str(viewer.takeTranscript());
    EXPECT_EQ(ts, tv);
    // The viewer's curve value comes first, then the server's.
    const size_t curve = size_t(uint8_t(sw.msgs[0][0])) + 1;
    // curve includes the length byte: 33 for a 32-byte value, so the two values fill the first 66
    // bytes.
    EXPECT_EQ(ts.substr(0, 2 * curve), vw.msgs[0].substr(0, curve) + sw.msgs[0].substr(0, curve));
    // Then the viewer's RSA key and the server's, as in their messages.
    EXPECT_EQ(ts.substr(2 * curve), vw.msgs[0].substr(curve) + sw.msgs[0].substr(curve));
    EXPECT_TRUE(str(server.takeTranscript()).empty());
  }
}

// The viewer's public exponent: an RSA key needs an odd one of at least 3
// (1 would send the server's nonce in the clear), and a wide one would cost
// the server.
TEST(CipherRA4, ViewerPublicExponents) {
  struct Case {
    const char* name;
    // 64 bits wide, because 2^32 + 1 does not fit in 32.
    uint64_t e;
    bool accepted;
  };
  // The values around 2^32 separate the rules: 2^32 + 1 is odd but needs 33 bits, 2^32 - 2 fits in
  // 32 bits but is even, and 2^32 - 1 is the widest one accepted.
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
  Fixture f;
  f.start();
  // One real message from a viewer serves as the template; only its exponent is replaced for each
  // case.
  KeySource viewerKeys(&rsaKey(1024));
  Capture vw(f.conn.get());
  rfbsec::CipherRA4 viewer(0x0202, *f.conn, &viewerKeys, false);
  viewer.start(&vw);
  ASSERT_EQ(vw.msgs.size(), 1u);
  // The curve value with its length byte, then u32 bits, the modulus, u16
  // exponent length and the exponent.
  const std::string& msg = vw.msgs[0];
  const size_t curve = size_t(uint8_t(msg[0])) + 1;
  const uint32_t bits = uint32_t(uint8_t(msg[curve])) << 24 |
                        uint32_t(uint8_t(msg[curve + 1])) << 16 |
                        uint32_t(uint8_t(msg[curve + 2])) << 8 | uint8_t(msg[curve + 3]);
  // Everything up to the end of the modulus. With a 32-byte curve value and a 1024-bit key that is
  // 33 + 4 + 128 = 165 bytes.
  const std::string head = msg.substr(0, curve + 4 + (bits + 7) / 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string e;
    // Puts each lower byte in front of the ones before only after shifting, which yields
    // big-endian order without leading zeros: 65537 becomes 01 00 01, and the length field says 3.
    for (uint64_t v = c.e; v; v >>= 8)
      e.insert(e.begin(), char(v & 0xFF));
    const std::string forged = head + char(e.size() >> 8) + char(e.size() & 0xFF) + e;
    KeySource serverKeys(&rsaKey(2048));
    Capture sw(f.conn.get());
    rfbsec::CipherRA4 server(0x0202, *f.conn, &serverKeys, true);
    server.start(&sw);
    if (c.accepted) {
      EXPECT_EQ(feedBytes(server, sw, forged), int(forged.size()));
      // Message 2: the server's nonce under that key.
      EXPECT_EQ(sw.msgs.size(), 2u);
      continue;
    }
    try {
      feedBytes(server, sw, forged);
      ADD_FAILURE() << "accepted";
    } catch (plat::ProtocolError& err) {
      EXPECT_THAT(err.message(), HasSubstr("illegal public exponent"));
    }
    // Just the server's first message: the refusal comes before its nonce is encrypted under the
    // viewer's key.
    EXPECT_EQ(sw.msgs.size(), 1u);
  }
}

TEST(CipherRA4, PskHashHintsAndPremasterSizes) {
  const plat::MBuf<uint8_t> a = bytes(kViewerPsk), b = bytes(kServerPsk);
  // SHA-256 of u16 length and a, u16 length and b.
  plat::MBuf<uint8_t> h = rfbsec::CipherRA4::pskHash(a, b);
  crypto::Sha sha(256);
  // The length 2 is given because the literal starts with a zero byte, which would otherwise end
  // it. 0x20 is 32, the size of both keys.
  const std::string in =
      std::string("\0\x20", 2) + kViewerPsk + std::string("\0\x20", 2) + kServerPsk;
  uint8_t want[32];
  sha.update(in.size(), in.data());
  sha.final(want, 32);
  ASSERT_EQ(h.length(), 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.data()), 32),
            std::string(reinterpret_cast<char*>(want), 32));
  rfb::PskHint hint = rfbsec::CipherRA4::makePskHint(rfb::SecNums{{0x0602}}, a, b);
  EXPECT_STREQ(hint.hintType.get(), "pskhash-sha256");

  Fixture f;
  // checkPskHints takes the keys from the connection's flags, so they are added before the start.
  f.addPskFlags(rsaKey(2048));
  f.start();
  TestServerConnV5& conn = *f.conn;
  struct HintCase {
    const char* name;
    const char* type;
    // A right hint hashes the viewer's key and then the server's; the wrong one uses the server's
    // key twice.
    bool right;
    const char* error;
  };
  const HintCase cases[] = {{"no hints", nullptr, false, nullptr},
                            {"right hash", "pskhash-sha256", true, nullptr},
                            {"wrong hash", "pskhash-sha256", false, "Client hinted at wrong PSK"},
                            {"other hint types are ignored", "other", false, nullptr}};
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::PskHintList hints;
    if (c.type) {
      rfb::PskHint x = rfbsec::CipherRA4::makePskHint(rfb::SecNums{{0x0602}}, c.right ? a : b, b);
      // Renamed after the hash was made. The case with the other type carries a wrong hash on
      // purpose, and passes only because hints of that type are not compared.
      x.hintType = plat::String(c.type);
      hints.push_back(x);
    }
    plat::MBuf<uint8_t> peer, own, hash;
    try {
      rfbsec::CipherRA4::checkPskHints(conn, true, hints, peer, own, hash);
      // Getting here means that the hints were accepted, so a case that expects an error fails.
      // The handler checks the opposite.
      EXPECT_EQ(c.error, nullptr);
      EXPECT_EQ(peer.length(), int(kViewerPsk.size()));
      EXPECT_EQ(own.length(), int(kServerPsk.size()));
      EXPECT_EQ(hash.length(), 32);
    } catch (plat::Exception& e) {
      ASSERT_NE(c.error, nullptr) << e.str();
      EXPECT_THAT(e.str(), HasSubstr(c.error));
    }
  }

  // A null key source will do, as this exchange is never started and so never asks for a key.
  rfbsec::CipherRA4 ex(0x0303, conn, nullptr, true);
  EXPECT_EQ(ex.nonceBytes(), 32);
  EXPECT_EQ(ex.minRsaBits(), 2048);
  EXPECT_THROW(ex.setPsk(bytes("short"), b, keyHash(rsaKey(2048))), plat::ProtocolError);
  // No peer key yet: the identity cannot match.
  ex.setPsk(a, b, keyHash(rsaKey(2048)));
  EXPECT_THROW(ex.checkPeerIdentity(), rfb::BadIdException);
  rfbsec::CipherRA4 small(0x0202, conn, nullptr, true);
  EXPECT_EQ(small.nonceBytes(), 16);
  EXPECT_EQ(small.minRsaBits(), 1024);
}

TEST(CipherRA4, TransferKeepsThePeerKeyAndAsksForNoKey) {
  Fixture f;
  f.start();
  TestServerConnV5& conn = *f.conn;
  KeySource keys(&rsaKey(2048));
  rfbsec::CipherRA4 restored(0x0202, conn, &keys, true);
  // Arbitrary bytes: they are stored and returned, not parsed as a key.
  const std::string peer = "peer key bytes";
  rdr::MemOutStream os;
  os.writeU16(uint16_t(peer.size()));
  os.writeBytes(peer.data(), int(peer.size()));
  rdr::MemInStream is(os.data(), os.length());
  restored.unserialize(is);
  // A restored exchange counts as finished although no message passed through it, since a transfer
  // happens after the exchange.
  EXPECT_TRUE(restored.isFinished());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(restored.peerKey().data()),
                        restored.peerKey().size()),
            peer);
  rdr::MemOutStream again;
  // Written out again, the state has to match byte for byte, so that a connection can be moved
  // more than once.
  restored.serialize(again);
  EXPECT_EQ(std::string(again.data(), size_t(again.length())),
            std::string(os.data(), size_t(os.length())));
  // The private key serves the exchange itself, so a restored one must not trigger a request.
  EXPECT_EQ(keys.asked, 0);
}

}  // namespace
}  // namespace rfbtest
