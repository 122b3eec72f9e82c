// The offer data of cloud connections: the pre-shared key and RSA key hash
// each offer carries, made when the server's key source answers (at once,
// later, or with a failure), and the viewer's data checked and turned into
// the connection flags that the RFB security layer reads back. The hosted
// connection is a recording double; the connection is a real descriptor
// pair and the key a generated one.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScopedParam.h"
#include "crypto/PskParams.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/RsaPublicKeyGetter.h"
#include "crypto/Sha.h"
#include "hosted/Bed.h"
#include "hosted/RfbOfferCallback.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "rdr/MemOutStream.h"

namespace hosted {
namespace {

using Bytes = std::string;

Bytes bytesOf(const plat::MBuf<unsigned char>& b) {
  return Bytes(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}
// The int cast fits test-sized data only, as the buffer counts its length in int.
plat::MBuf<unsigned char> mbuf(const Bytes& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()),
                                   true);
}
std::string hex(const Bytes& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : s) {
    out += kDigits[ch >> 4];
    out += kDigits[ch & 15];
  }
  return out;
}

// One RSA key for the whole test process, generated on the first call and returned by reference
// afterwards, so hashes taken in different tests agree. The 1024-bit modulus keeps generation
// short, and the parameter object lives only for the block that generates the key.
const crypto::RsaPublicKey& serverKey() {
  static crypto::RsaPublicKey key;
  static bool made = false;
  if (!made) {
    zeltest::ScopedParam bits("RsaModulusBits", "1024");
    // The listener does nothing because priv is read right after generate() returns; the key has
    // to be complete by then.
    struct Ready : crypto::RsaPrivateKeyReady {
      void keyReady(crypto::RsaPrivateKey&) override {}
    } ready;
    crypto::RsaPrivateKey priv;
    priv.generate(&ready, false);
    key.assign(priv);
    made = true;
  }
  return key;
}

// SHA-256 of the key in the stream form whose hash the RFB security layer
// checks against the peer's key.
Bytes keyHash(const crypto::RsaPublicKey& key) {
  // These are the same steps as in CloudViewer::rsaHash, which starts from the private key. Both
  // must change together if the stream form does.
  rdr::MemOutStream out;
  key.write(out, false);
  unsigned char digest[32];
  crypto::Sha sha(256);
  sha.update(size_t(out.length()), out.data());
  sha.final(digest, sizeof(digest));
  return Bytes(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// The key source: holds the waiters until answer(), or answers at once, or
// raises.
struct KeySource : crypto::RsaPublicKeyGetter {
  enum Mode { kHold, kAtOnce, kRaise } mode = kHold;
  std::vector<crypto::RsaPublicKeyReady*> waiters;
  int requests = 0;
  int cancels = 0;

  void getPublicKey(crypto::RsaPublicKeyReady* w) override {
    // Counted before the mode is looked at, so a request that raises counts too.
    requests++;
    if (mode == kRaise) throw plat::Exception("RSA key file unreadable");
    if (mode == kAtOnce) {
      w->publicKeyReady(serverKey());
      return;
    }
    // A waiter that asks again while still waiting stays in the list once, so one answer() calls
    // it once.
    if (std::find(waiters.begin(), waiters.end(), w) == waiters.end()) waiters.push_back(w);
  }
  void cancel(crypto::RsaPublicKeyReady* w) override {
    cancels++;
    std::erase(waiters, w);
  }
  void answer() {
    std::vector<crypto::RsaPublicKeyReady*> ws;
    // The list is emptied before the waiters are called. One that asks again from inside
    // publicKeyReady() then lands in the new list and waits for the next answer(), and the loop
    // below does not walk a vector that is changing.
    ws.swap(waiters);
    for (auto* w : ws)
      w->publicKeyReady(serverKey());
  }
};

// What the hosted connection heard, in order, shared by every receiver of a
// test: "data:NAME", "failed:NAME:message", "gone:NAME".
struct Journal {
  std::vector<std::string> events;
};

// Stands in for a hosted connection. It writes each call to the shared journal and unpacks the
// offer's data, so a test can compare the order of events across receivers as well as what each
// one got.
struct Receiver : HostedAppDataCallback {
  Receiver(const char* n, Journal* j) : name(n), journal(j) {}
  void applicationData(const plat::MBuf<unsigned char>& data) override {
    journal->events.push_back("data:" + name);
    BedDecoder d(data.data(), data.length());
    BedPtr v = decodeBedBody(d, nullptr, true);
    const BedMap& m = v->asMap();
    // All keys are kept in the map's own order, so an unexpected extra entry fails the comparison
    // as surely as a missing one.
    for (const auto& e : m)
      keys.emplace_back(e.key.get());
    psk = bytesOf(m.get(kRfbPskKey).asOpaque().value());
    hash = bytesOf(m.get(kRfbRsaHashKey).asOpaque().value());
    // Runs last, when psk and hash are already set, and still inside the callback's delivery. A
    // test uses it to call back into RfbOfferCallback at that moment.
    if (onData) onData();
  }
  void applicationDataFailed(const plat::Exception& e) override {
    journal->events.push_back("failed:" + name + ":" + e.message());
  }
  void offerCallbackGone() override { journal->events.push_back("gone:" + name); }

  std::string name;
  Journal* journal;
  std::vector<std::string> keys;
  Bytes psk;
  Bytes hash;
  std::function<void()> onData;
};

// A real connection over one end of a descriptor pair.
struct Conn {
  Conn() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    io = std::make_unique<io::FdIo>(fds[0]);
    other = fds[1];
  }
  // Only the far end is closed by hand; the near end was handed to the FdIo.
  ~Conn() { close(other); }
  // A set, so the comparisons don't depend on the order in which flags were added.
  std::set<std::string> flags() const {
    std::set<std::string> out;
    for (const plat::String& f : io->getFlags())
      out.insert(f.get());
    return out;
  }
  std::unique_ptr<io::FdIo> io;
  int other;
};

class RfbOfferCallbackTest : public ::testing::Test {
 protected:
  // Makes the key before a test starts, so the time it takes doesn't fall inside a key answer.
  void SetUp() override { serverKey(); }
  // The callback asks its key source from the event loop, not from makeOfferData(), so a test
  // calls this between making an offer and expecting a request. Several passes leave room for work
  // that one pass puts off to the next.
  void run() {
    for (int i = 0; i < 5; i++)
      loop.processEvents(0);
  }

  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  KeySource source;
  Journal journal;
};

TEST_F(RfbOfferCallbackTest, OffersMadeBeforeTheKeyAreServedByOneAnswerNewestFirst) {
  // The receivers are declared before the callback and so outlive it. Its end calls
  // offerCallbackGone() on the offers it still holds, and that writes through the receiver to the
  // journal.
  Receiver a("A", &journal), b("B", &journal);
  RfbOfferCallback callback(&source);
  callback.makeOfferData(&a);
  callback.makeOfferData(&b);
  EXPECT_EQ(source.requests, 0) << "asked inside the call";
  EXPECT_TRUE(journal.events.empty());
  run();
  EXPECT_EQ(source.requests, 1);
  EXPECT_TRUE(journal.events.empty());
  source.answer();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"data:B", "data:A"}));
  for (Receiver* r : {&a, &b}) {
    SCOPED_TRACE(r->name);
    EXPECT_EQ(r->keys, (std::vector<std::string>{kRfbPskKey, kRfbRsaHashKey}));
    EXPECT_EQ(r->psk.size(), 16u);
    EXPECT_EQ(r->hash, keyHash(serverKey()));
  }
  // The RSA hash is the server's and the same for both, but each offer has a pre-shared key of its
  // own.
  EXPECT_NE(a.psk, b.psk);
}

// An answer serves the offers made up to then and isn't kept for later ones. B therefore costs a
// second request, which brings the count to 2, and A isn't served again by the second answer.
TEST_F(RfbOfferCallbackTest, AnOfferAfterTheAnswerWaitsForTheNextRequest) {
  Receiver a("A", &journal), b("B", &journal);
  RfbOfferCallback callback(&source);
  callback.makeOfferData(&a);
  run();
  source.answer();
  callback.makeOfferData(&b);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"data:A"}));
  run();
  EXPECT_EQ(source.requests, 2);
  source.answer();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"data:A", "data:B"}));
  EXPECT_EQ(b.hash, a.hash);
  EXPECT_NE(b.psk, a.psk);
}

// Covers a key source that calls back, or throws, while getPublicKey() is still running. Both ways
// the waiting offers hear the outcome newest first, C before B, and a thrown exception reaches
// them as applicationDataFailed() with its message.
TEST_F(RfbOfferCallbackTest, KeySourceAnswersOrFailsWithinTheRequest) {
  const struct {
    const char* name;
    KeySource::Mode mode;
    std::vector<std::string> events;
  } kCases[] = {
      {"at once", KeySource::kAtOnce, {"data:C", "data:B"}},
      {"raises",
       KeySource::kRaise,
       {"failed:C:RSA key file unreadable", "failed:B:RSA key file unreadable"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    journal.events.clear();
    // The source belongs to the fixture and keeps the mode of the previous row, so it is set back
    // for A's offer.
    source.mode = KeySource::kAtOnce;
    Receiver a("A", &journal), b("B", &journal), cr("C", &journal);
    RfbOfferCallback callback(&source);
    // A is served before the others are made, and never again.
    callback.makeOfferData(&a);
    run();
    ASSERT_EQ(journal.events, (std::vector<std::string>{"data:A"}));
    journal.events.clear();
    source.mode = c.mode;
    callback.makeOfferData(&b);
    callback.makeOfferData(&cr);
    run();
    EXPECT_EQ(journal.events, c.events);
    // Cancelled offers aren't told of the callback's end, so no "gone" events enter the journal
    // when the row's objects are destroyed.
    callback.cancel(&a);
    callback.cancel(&b);
    callback.cancel(&cr);
  }
}

// With A, B and C made, B is cancelled before the answer. The answer serves C first, and C's data
// handler cancels A, whose turn would have come next. Only "data:C" is left in the journal, and C
// is the one offer still held: a served offer stays until it is cancelled.
TEST_F(RfbOfferCallbackTest, CancelledOffersAreNeitherServedNorToldOfTheEnd) {
  Receiver a("A", &journal), b("B", &journal), c("C", &journal), d("D", &journal);
  auto callback = std::make_unique<RfbOfferCallback>(&source);
  callback->makeOfferData(&a);
  callback->makeOfferData(&b);
  callback->makeOfferData(&c);
  run();
  // B goes while it waits; A goes from inside C's data, before its turn.
  callback->cancel(&b);
  // The cancel arrives while the callback is going through its offers, so that walk has to stand
  // the removal of an entry it hasn't reached yet.
  c.onData = [&] { callback->cancel(&a); };
  source.answer();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"data:C"}));
  EXPECT_EQ(callback->offers(), 1u);
  // D waits for the key when the callback ends: the key source forgets the
  // callback, and those left hear of the end, newest first.
  callback->makeOfferData(&d);
  run();
  journal.events.clear();
  // Taken just before the end, since only the cancel made by the destructor is of interest.
  int cancels = source.cancels;
  callback.reset();
  EXPECT_EQ(source.cancels, cancels + 1);
  EXPECT_TRUE(source.waiters.empty());
  EXPECT_EQ(journal.events, (std::vector<std::string>{"gone:D", "gone:C"}));
  // Nothing may be left in the loop that still calls a receiver once the callback is gone.
  run();
  EXPECT_EQ(journal.events, (std::vector<std::string>{"gone:D", "gone:C"}));
}

// One set of viewer data that must be refused. An empty error text takes any message, as in the
// row whose data isn't BED at all.
struct PeerCase {
  const char* name;
  std::function<void(BedMap&)> fill;  // the viewer's data; unset: not BED
  const char* error;                  // null: accepted
};

// The accepted lengths, 16 bytes for the key and 32 for the hash. The hash needn't belong to a
// real key, because these tests stop before any handshake.
const Bytes kViewerPsk = "viewer psk 16 b!";
const Bytes kViewerHash(32, '\x5a');

void viewerKeys(BedMap& m) {
  m.set(kRfbPskKey, makeBed<BedOpaque>(kViewerPsk.data(), int(kViewerPsk.size())));
  m.set(kRfbRsaHashKey, makeBed<BedOpaque>(kViewerHash.data(), int(kViewerHash.size())));
}

TEST_F(RfbOfferCallbackTest, TheViewersDataBecomeTheConnectionsFlags) {
  const struct {
    const char* name;
    std::function<void(BedMap&)> fill;
    std::vector<std::string> extra;  // flags besides the key flags
  } kCases[] = {
      {"keys only", viewerKeys, {}},
      {"authentication system",
       [](BedMap& m) {
         viewerKeys(m);
         m.set(kAuthSysNameKey, makeBed<BedString>("S"));
       },
       {"authSysName=S"}},
      {"both texts, extra keys ignored",
       [](BedMap& m) {
         // An entry the callback doesn't know must neither fail the connection nor show up among
         // its flags.
         m.set("any/other", makeBed<BedInt>(7));
         viewerKeys(m);
         // The text itself contains an equals sign. The flag is expected as "authParam=team=7", so
         // a reader of flags must split at the first one.
         m.set(kAuthParamKey, makeBed<BedString>("team=7"));
         m.set(kAuthSysNameKey, makeBed<BedString>("sso"));
       },
       {"authParam=team=7", "authSysName=sso"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Receiver a("A", &journal), b("B", &journal);
    RfbOfferCallback callback(&source);
    callback.makeOfferData(&a);
    callback.makeOfferData(&b);
    run();
    source.answer();
    BedMap viewer;
    c.fill(viewer);
    Conn conn;
    // B's connection: its flags carry B's own key, not A's.
    callback.peerConnected(&b, conn.io.get(), encodeBed(viewer));
    // Binary values travel in the flags as lower-case hex, two digits a byte. The 32-byte hash of
    // 0x5a bytes becomes "5a" 32 times, 64 characters.
    std::set<std::string> expected = {"requiresPsk", "myPsk=" + hex(b.psk),
                                      "peerPsk=" + hex(kViewerPsk),
                                      "peerRsaHash=" + hex(kViewerHash)};
    expected.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(conn.flags(), expected);

    // What the RFB security layer reads back.
    plat::MBuf<unsigned char> own, peer, hash;
    // Checks the way back from hex to bytes with the production reader, so writer and reader can't
    // drift apart unnoticed.
    crypto::readPskParams(conn.io->getFlags(), own, peer, &hash);
    EXPECT_EQ(bytesOf(own), b.psk);
    EXPECT_EQ(bytesOf(peer), kViewerPsk);
    EXPECT_EQ(bytesOf(hash), kViewerHash);
    callback.cancel(&a);
    callback.cancel(&b);
  }
}

TEST_F(RfbOfferCallbackTest, UnacceptableViewerDataFailTheConnection) {
  // The returned function captures the bytes by value. It is called long after the temporary
  // passed in, such as Bytes(15, 'k'), is gone.
  auto withPsk = [](const Bytes& psk) {
    return [psk](BedMap& m) {
      m.set(kRfbPskKey, makeBed<BedOpaque>(psk.data(), int(psk.size())));
      m.set(kRfbRsaHashKey, makeBed<BedOpaque>(kViewerHash.data(), int(kViewerHash.size())));
    };
  };
  auto withHash = [](const Bytes& hash) {
    return [hash](BedMap& m) {
      m.set(kRfbPskKey, makeBed<BedOpaque>(kViewerPsk.data(), int(kViewerPsk.size())));
      m.set(kRfbRsaHashKey, makeBed<BedOpaque>(hash.data(), int(hash.size())));
    };
  };
  // The lengths on both sides of 16 are tried for the key. The empty map lacks both entries and is
  // expected to report the key, which fixes the order of the two lookups.
  const PeerCase kCases[] = {
      {"empty map", [](BedMap&) {}, "No RFB encryption key provided"},
      {"no hash",
       [](BedMap& m) {
         m.set(kRfbPskKey, makeBed<BedOpaque>(kViewerPsk.data(), int(kViewerPsk.size())));
       },
       "No RFB RSA key provided"},
      {"no key",
       [](BedMap& m) {
         m.set(kRfbRsaHashKey, makeBed<BedOpaque>(kViewerHash.data(), int(kViewerHash.size())));
       },
       "No RFB encryption key provided"},
      {"empty key", withPsk(""), "RFB encryption key is not 16 bytes"},
      {"15-byte key", withPsk(Bytes(15, 'k')), "RFB encryption key is not 16 bytes"},
      {"17-byte key", withPsk(Bytes(17, 'k')), "RFB encryption key is not 16 bytes"},
      {"empty hash", withHash(""), "RFB RSA key hash is not 32 bytes"},
      {"SHA-1 sized hash", withHash(Bytes(20, 'h')), "RFB RSA key hash is not 32 bytes"},
      {"key as text",
       [](BedMap& m) {
         // The same 16 bytes as the good key, but as a text value: the type alone gets it refused.
         m.set(kRfbPskKey, makeBed<BedString>("viewer psk 16 b!"));
         m.set(kRfbRsaHashKey, makeBed<BedOpaque>(kViewerHash.data(), int(kViewerHash.size())));
       },
       "Unexpected BED type"},
      {"authentication system as a number",
       [](BedMap& m) {
         viewerKeys(m);
         m.set(kAuthSysNameKey, makeBed<BedInt>(3));
       },
       "Unexpected BED type"},
      {"not BED", nullptr, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Receiver a("A", &journal);
    RfbOfferCallback callback(&source);
    callback.makeOfferData(&a);
    run();
    source.answer();
    plat::MBuf<unsigned char> data;
    if (c.fill) {
      BedMap viewer;
      c.fill(viewer);
      data = encodeBed(viewer);
    } else {
      data = mbuf("\xff\xfe not a BED value");
    }
    Conn conn;
    try {
      callback.peerConnected(&a, conn.io.get(), data);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      if (*c.error) {
        EXPECT_STREQ(e.message(), c.error);
      }
    }
    // No key reaches the flags of a refused connection.
    EXPECT_EQ(conn.flags(), (std::set<std::string>{"requiresPsk"}));
    callback.cancel(&a);
  }
}

// Run in the child process of a death test, with a source and journal of its own. No offer was
// made for the receiver, so the lookup in peerConnected() finds nothing.
void connectUnknown(const plat::MBuf<unsigned char>& data) {
  KeySource source;
  Journal journal;
  Receiver a("A", &journal);
  RfbOfferCallback callback(&source);
  Conn conn;
  callback.peerConnected(&a, conn.io.get(), data);
}

// Here the offer is known, and the second call finds it already holding the first connection. Two
// descriptor pairs are used, so the refusal concerns the offer and not a repeated Io.
void connectTwice(const plat::MBuf<unsigned char>& data) {
  KeySource source;
  Journal journal;
  Receiver a("A", &journal);
  RfbOfferCallback callback(&source);
  callback.makeOfferData(&a);
  Conn conn, again;
  callback.peerConnected(&a, conn.io.get(), data);
  callback.peerConnected(&a, again.io.get(), data);
}

TEST_F(RfbOfferCallbackTest, AConnectionOfAnUnknownOrConnectedOfferStopsTheProcess) {
  // In this style googletest starts the test binary afresh for each death test instead of only
  // forking, so the child doesn't inherit the threads or loop state of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BedMap viewer;
  viewerKeys(viewer);
  plat::MBuf<unsigned char> data = encodeBed(viewer);
  // A regular expression matched against what the child prints on stderr. It spells out the
  // asserted condition, so rewording that condition in the callback means changing both lines
  // here.
  EXPECT_DEATH(connectUnknown(data), "i != conns.end\\(\\) && !\\(\\*i\\)->io");
  EXPECT_DEATH(connectTwice(data), "i != conns.end\\(\\) && !\\(\\*i\\)->io");
}

}  // namespace
}  // namespace hosted
