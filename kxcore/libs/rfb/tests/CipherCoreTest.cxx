// The key schedule of generations 5 and 6: derivations against an
// independent computation, the receive table of message 22, renegotiations
// between two real cores, counters and connection transfer.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "Skip.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "rdr/InStreamV4.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/CipherCore.h"
#include "rfb/SMsgWriterV4.h"
#include "support/TestServerConn.h"

namespace rfbtest {
namespace {

// binToHex hands over a new[] array, so the text is copied into a string before the array is
// freed.
std::string hex(const uint8_t* p, int n) {
  char* h = plat::binToHex(n, p);
  std::string s(h);
  delete[] h;
  return s;
}

std::string hex(const plat::MBuf<uint8_t>& b) {
  return hex(b.data(), b.length());
}

// Writers need a connection to report to when they go.
rfb::SConnection* reportConn() {
  // A function-local static outlives the Side objects of the tests, so the connection still exists
  // when a Side's writer is destroyed.
  static TestServerConn conn(nullptr);
  return &conn;
}

// One side: a core whose key messages go into a buffer as framed messages.
struct Side : rfb::CipherCoreCallback {
  // Members are built in the order of their declarations below: out exists before writer_ takes
  // its address and is destroyed after it. The core gets this object as its callback and so
  // reaches out through writer().
  explicit Side(uint32_t suite, bool server)
      : writer_(reportConn(), &out), core(suite, server, this) {}

  void checkIncomingLevel(unsigned level) override {
    // A peer may refresh its keys at the level in force but not move to another one. After
    // establishPair() that level is 1, so the message "\1\1" passes and "\1\2" is refused.
    if (level != core.inLevel && !acceptAnyLevel) throw plat::ProtocolError("level not defined");
  }
  rfb::SMsgWriter* writer() override { return &writer_; }
  void changeOutgoingKeys() override { outSwitches++; }

  // The messages written so far, each without its frame and type.
  std::deque<std::string> take() {
    std::deque<std::string> msgs;
    rdr::MemInStream raw(out.data(), out.length());
    rdr::InStreamV4 in(&raw);
    while (raw.nUnread() > 0) {
      in.startMsg(true);
      // The type is consumed here, so a collected body starts with its subtype byte, the one
      // receive() looks at.
      EXPECT_EQ(in.readU16(), 22);
      std::string body;
      while (!in.atEnd())
        body.push_back(char(in.readU8()));
      in.endMsg();
      msgs.push_back(body);
    }
    // Without the reset the next take() would return the same messages again, and pump() would not
    // see the sides fall silent.
    out.reset();
    return msgs;
  }

  // A message of the peer: subtype 2 to the digest check, the rest to
  // processKeyMsg.
  void receive(const std::string& body) {
    rdr::MemInStream in(body.data(), int(body.size()));
    // The body is passed on whole, because checkDigest and processKeyMsg both read the subtype
    // themselves. An empty body has no first byte to look at and goes to processKeyMsg.
    if (!body.empty() && body[0] == 2)
      core.checkDigest(in, {});
    else
      core.processKeyMsg(in);
  }

  rdr::MemOutStream out;
  rfb::SMsgWriterV4 writer_;
  rfb::CipherCore core;
  int outSwitches = 0;
  bool acceptAnyLevel = false;
};

// Delivers until neither side has anything more to say.
void pump(Side& a, Side& b) {
  // An exchange that settles needs few rounds; the cap turns two sides that answer each other
  // endlessly into a test failure instead of a hang.
  for (int rounds = 0; rounds < 20; rounds++) {
    // Both queues are emptied before either is delivered, so messages cross as on a real link:
    // what b writes while handling a's messages waits for the next round.
    std::deque<std::string> fromA = a.take();
    std::deque<std::string> fromB = b.take();
    if (fromA.empty() && fromB.empty()) return;
    for (const std::string& m : fromA)
      b.receive(m);
    for (const std::string& m : fromB)
      a.receive(m);
  }
  FAIL() << "the sides keep talking";
}

// The array ends with the literal's zero byte. The users that want the text alone take
// sizeof(kSecret) - 1, which is 31 bytes, the same ones the Python script spells out.
const uint8_t kSecret[] = "zel shared secret for the tests";

void startPair(Side& server, Side& client, const std::string& transcript) {
  for (int i = 0; i < 32; i++) {
    // Fixed cookies make the derivations repeatable: the server's runs from 0x20 to 0x3F and the
    // client's from 0x10 to 0x2F. The script rebuilds them as range(0x20, 0x40) and range(0x10,
    // 0x30), so the two places must change together.
    server.core.myCookie.data()[i] = uint8_t(0x20 + i);
    server.core.peerCookie.data()[i] = uint8_t(0x10 + i);
  }
  client.core.myCookie = server.core.peerCookie;
  client.core.peerCookie = server.core.myCookie;
  // The handshake digests cover the transcript, so both cores need identical bytes or each would
  // refuse the other's digest.
  for (Side* s : {&server, &client})
    s->core.transcript.assign(reinterpret_cast<const uint8_t*>(transcript.data()),
                              int(transcript.size()));
}

// Both sides established and confirmed, as after the initial exchange.
void establishPair(Side& server, Side& client) {
  startPair(server, client, "negotiation");
  const std::span<const uint8_t> secret(kSecret, sizeof(kSecret) - 1);
  const std::string x = "exchange";
  const std::span<const uint8_t> xs(reinterpret_cast<const uint8_t*>(x.data()), x.size());
  server.core.establishSharedSecret(secret, xs);
  client.core.establishSharedSecret(secret, xs);
  // The client's switch and digest are made before the server's digest is
  // checked (its digest covers the transcript, which the check releases).
  server.core.changeKeys(nullptr);
  client.core.changeKeys(nullptr);
  // Both queues are taken before the first delivery, so each side's messages were written without
  // having seen the other's.
  std::deque<std::string> fromServer = server.take();
  std::deque<std::string> fromClient = client.take();
  for (const std::string& m : fromServer)
    client.receive(m);
  for (const std::string& m : fromClient)
    server.receive(m);
  // A failed ASSERT leaves this helper only; the calling test runs on with a pair that is not
  // established.
  ASSERT_FALSE(server.core.initialCookies);
  ASSERT_FALSE(client.core.initialCookies);
  ASSERT_EQ(server.core.rekeyState, 0);
  ASSERT_EQ(client.core.rekeyState, 0);
}

std::string python(const std::string& script) {
  // The script sits between single quotes for the shell, so it must not contain one itself; its
  // strings use double quotes. Error output is merged in, so a Python traceback shows up in the
  // failed comparison.
  const std::string cmd = "python3 -c '" + script + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::string();
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    out.append(buf, n);
  pclose(p);
  return out;
}

TEST(CipherCore, KeyScheduleMatchesAnIndependentComputation) {
  // A shell that finds no python3 prints an error text, and a failed popen gives an empty string;
  // neither equals "1\n", so both lead to the skip.
  if (python("print(1)") != "1\n") ZEL_SKIP_MISSING() << "python3 is not available";
  // The suites select different hashes, SHA-256 for 0x0202 and SHA-512 for 0x0303, which changes
  // how many HMAC rounds an output takes: the 48-byte master secret needs two with SHA-256 and one
  // with SHA-512.
  for (uint32_t suite : {0x0202u, 0x0303u}) {
    SCOPED_TRACE(suite);
    Side server(suite, true);
    Side client(suite, false);
    startPair(server, client, "negotiation transcript");
    const std::span<const uint8_t> secret(kSecret, sizeof(kSecret) - 1);
    const std::string x = "exchange transcript";
    server.core.establishSharedSecret(
        secret, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(x.data()), x.size()));
    // As after the client's key establishment.
    server.core.myInCookie = server.core.myCookie;

    plat::MBuf<uint8_t> inKey, outKey, inDgram, outDgram;
    // The first flag picks the direction and the second the stream or datagram label. Seen from
    // the server, incoming keys use the "Client" labels and outgoing ones the "Server" labels. The
    // lengths cover a cut-off block (16) and, with SHA-256, an output of two blocks (64).
    server.core.keyingMaterial(inKey, 32, true, true);
    server.core.keyingMaterial(outKey, 16, false, true);
    server.core.keyingMaterial(inDgram, 32, true, false);
    server.core.keyingMaterial(outDgram, 64, false, false);
    uint8_t digest[32];
    server.core.makeDigest(digest);

    // The script computes HKDF from plain HMAC and shares no code with the core. The client's
    // cookie comes first whichever side derives, and the four zero bytes after a label are the key
    // counter, still 0 here. The order of its printed lines must match the order in which got is
    // put together.
    const std::string script =
        "import hmac, hashlib, struct\n"
        "h = hashlib.sha" + std::string(suite == 0x0303 ? "512" : "256") + "\n"
        "def hkdf(salt, ikm, info, n):\n"
        "  prk = hmac.new(salt, ikm, h).digest()\n"
        "  t = b\"\"; out = b\"\"; i = 1\n"
        "  while len(out) < n:\n"
        "    t = hmac.new(prk, t + info + bytes([i]), h).digest(); out += t; i += 1\n"
        "  return out[:n]\n"
        "c = bytes(range(0x10, 0x30)); s = bytes(range(0x20, 0x40))\n"
        "secret = b\"zel shared secret for the tests\"\n"
        "tr = b\"negotiation transcript\" + b\"exchange transcript\"\n"
        "z = struct.pack(\">I\", 0)\n"
        "m = hkdf(b\"RfbMasterSecret\", secret, c + s, 48)\n"
        "sid = hkdf(b\"RfbSessionId\", m, c + s, 32)\n"
        "for line in [m, sid,\n"
        "  hkdf(b\"RfbClientKeyingMaterial\" + z, m, c + s + sid, 32),\n"
        "  hkdf(b\"RfbServerKeyingMaterial\" + z, m, c + s + sid, 16),\n"
        "  hkdf(b\"RfbClientDgramKeyingMaterial\" + z, m, c + s + sid, 32),\n"
        "  hkdf(b\"RfbServerDgramKeyingMaterial\" + z, m, c + s + sid, 64),\n"
        "  hkdf(b\"RfbServerDigest\" + z, m, c + s + tr, 32),\n"
        "  hkdf(b\"RfbClientDigest\" + z, m, c + s + tr, 32)]:\n"
        "  print(line.hex())\n";
    const std::string want = python(script);

    // The client's digest, checked by the server core.
    client.core.establishSharedSecret(
        secret, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(x.data()), x.size()));
    uint8_t clientDigest[32];
    // The client digests the same cookies and transcript as the server but under its own label, so
    // a digest sent back to its maker would not pass for the peer's.
    client.core.makeDigest(clientDigest);

    // Eight lines of hex in the script's order, so a mismatch points to the value that differs.
    const std::string got = hex(server.core.outMasterSecret) + "\n" + hex(server.core.sessionId) +
                            "\n" + hex(inKey) + "\n" + hex(outKey) + "\n" + hex(inDgram) + "\n" +
                            hex(outDgram) + "\n" + hex(digest, 32) + "\n" +
                            hex(clientDigest, 32) + "\n";
    EXPECT_EQ(got, want);
    // Both directions start from one master secret; they part only when a renegotiation renews
    // them one at a time.
    EXPECT_EQ(hex(server.core.inMasterSecret), hex(server.core.outMasterSecret));
    EXPECT_EQ(hex(client.core.sessionId), hex(server.core.sessionId));

    // The check releases the transcript: later digests cover the cookies.
    std::string body = std::string(1, '\2') + std::string(reinterpret_cast<char*>(clientDigest), 32);
    server.receive(body);
    EXPECT_EQ(server.core.transcript.length(), 0);
    EXPECT_FALSE(server.core.initialCookies);
  }
}

TEST(CipherCore, ReceiveTable) {
  // The accepted outcomes form the path of a renegotiation. The asking side goes from state 0 to
  // 1; its peer gets the cookie (kRequest) and goes from 0 to 2; the asker gets cookie and change
  // together (kResponse) and returns to 0; the peer gets the bare change (kSecondHalf) and returns
  // to 0 as well.
  enum Result { kError, kEstablish, kRequest, kResponse, kSimultaneous, kSecondHalf };
  struct Case {
    // True for a core that has its shared secret but has not yet checked the peer's first digest.
    bool initial;
    bool hasCookie;
    int rekeyState;
    bool change;
    Result result;
  };
  const Case cases[] = {
      {true, true, 2, true, kError},         {true, false, 2, true, kEstablish},
      {true, false, 2, false, kError},       {true, false, 0, true, kError},
      {false, true, 0, false, kRequest},     {false, true, 0, true, kError},
      {false, true, 1, true, kResponse},     {false, true, 1, false, kSimultaneous},
      {false, true, 2, true, kError},        {false, false, 1, true, kError},
      {false, false, 2, false, kError},      {false, false, 2, true, kSecondHalf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "initial " << c.initial << " cookie " << c.hasCookie
                                    << " state " << c.rekeyState << " change " << c.change);
    Side s(0x0202, true);
    Side peer(0x0202, false);
    if (c.initial) {
      // No digest is compared in these rows, so a short transcript and the first 8 bytes of the
      // secret are enough.
      startPair(s, peer, "t");
      s.core.establishSharedSecret(std::span<const uint8_t>(kSecret, 8), {});
    } else {
      establishPair(s, peer);
    }
    // The state is forced instead of being reached through messages, so a row in state 1 has sent
    // no request and still holds its old cookie.
    s.core.rekeyState = c.rekeyState;
    // Drops whatever the set-up wrote, so that the later count covers the answer to this one
    // message.
    s.take();
    const std::string oldIn = hex(s.core.inMasterSecret);
    const std::string oldOut = hex(s.core.outMasterSecret);
    const std::string oldCookie = hex(s.core.myCookie);
    // Subtype 0, the cookie flag, the change flag and, if flagged, 32 cookie bytes: 35 bytes with
    // a cookie, 3 without. The first byte needs the counted constructor, as a literal "\0" would
    // give an empty string.
    std::string msg = std::string(1, '\0') + char(c.hasCookie) + char(c.change);
    if (c.hasCookie) msg += std::string(32, '\x77');
    if (c.result == kError) {
      try {
        s.receive(msg);
        ADD_FAILURE() << "accepted";
      } catch (plat::ProtocolError& e) {
        // The text is checked because other refusals, such as that of an undefined level, throw
        // the same exception type.
        EXPECT_NE(std::string(e.str()).find("bad key exchange sequence"), std::string::npos);
      }
      continue;
    }
    s.receive(msg);
    EXPECT_EQ(s.core.changePending, c.change);
    const bool inRenewed = hex(s.core.inMasterSecret) != oldIn;
    const bool outRenewed = hex(s.core.outMasterSecret) != oldOut;
    const bool freshCookie = hex(s.core.myCookie) != oldCookie;
    const size_t sent = s.take().size();
    switch (c.result) {
      // The secrets were already made by establishSharedSecret; the peer's message only puts them
      // to use, so nothing is renewed or sent.
      case kEstablish:
        EXPECT_EQ(s.core.rekeyState, 0);
        EXPECT_EQ(hex(s.core.myInCookie), hex(s.core.myCookie));
        EXPECT_FALSE(inRenewed || outRenewed);
        EXPECT_EQ(sent, 0u);
        break;
      // The side answers at once with a new cookie and renews its outgoing secret, but keeps the
      // incoming one until the peer announces its own change.
      case kRequest:
        EXPECT_EQ(s.core.rekeyState, 2);
        EXPECT_TRUE(freshCookie);
        EXPECT_TRUE(outRenewed);
        EXPECT_FALSE(inRenewed);
        EXPECT_EQ(sent, 2u);  // key message with the cookie, digest
        break;
      case kResponse:
        EXPECT_EQ(s.core.rekeyState, 0);
        EXPECT_TRUE(inRenewed && outRenewed);
        EXPECT_EQ(hex(s.core.myInCookie), hex(s.core.myCookie));
        EXPECT_EQ(sent, 2u);
        break;
      // This side's cookie counts as sent with its own request. Replacing it now would leave the
      // two sides deriving from different cookies.
      case kSimultaneous:
        EXPECT_EQ(s.core.rekeyState, 2);
        EXPECT_TRUE(outRenewed);
        EXPECT_FALSE(inRenewed);
        EXPECT_FALSE(freshCookie);
        EXPECT_EQ(sent, 2u);
        break;
      // The outgoing secret was renewed on the way into state 2, so only the incoming one is left.
      case kSecondHalf:
        EXPECT_EQ(s.core.rekeyState, 0);
        EXPECT_TRUE(inRenewed);
        EXPECT_FALSE(outRenewed);
        EXPECT_EQ(sent, 0u);
        break;
      case kError:
        break;
    }
  }
}

TEST(CipherCore, OtherSubtypesAndLevels) {
  Side s(0x0202, true);
  Side peer(0x0202, false);
  // Before the first confirmation a level change is refused.
  startPair(s, peer, "t");
  try {
    s.receive(std::string("\1\1", 2));
    ADD_FAILURE() << "accepted";
  } catch (plat::ProtocolError& e) {
    EXPECT_NE(std::string(e.str()).find("cipher not established"), std::string::npos);
  }
  Side a(0x0202, true);
  Side b(0x0202, false);
  establishPair(a, b);
  // The explicit lengths matter: the second body ends in a zero byte that a plain literal would
  // lose.
  for (const std::string& m : {std::string("\3", 1), std::string("\x10\0", 2)}) {
    try {
      a.receive(m);
      ADD_FAILURE() << "accepted";
    } catch (plat::ProtocolError& e) {
      EXPECT_NE(std::string(e.str()).find("invalid subtype"), std::string::npos);
    }
  }
  try {
    a.receive(std::string("\1\2", 2));
    ADD_FAILURE() << "accepted";
  } catch (plat::ProtocolError& e) {
    EXPECT_NE(std::string(e.str()).find("level not defined"), std::string::npos);
  }
  // A refresh at the same level gives keys of the next counter value.
  plat::MBuf<uint8_t> before, after;
  a.core.keyingMaterial(before, 32, true, true);
  a.receive(std::string("\1\1", 2));
  EXPECT_TRUE(a.core.changePending);
  // One refresh moves the counter by one; the refused messages before it left it alone.
  EXPECT_EQ(a.core.inCount, 1u);
  a.core.keyingMaterial(after, 32, true, true);
  EXPECT_NE(hex(before), hex(after));
  // A digest is then due; a key message in its place is refused.
  rdr::MemInStream keyMsg("\0\0\1", 3);
  try {
    // Called directly, because receive() would see subtype 0 and route the message to
    // processKeyMsg.
    a.core.checkDigest(keyMsg, {});
    ADD_FAILURE() << "accepted";
  } catch (plat::ProtocolError& e) {
    EXPECT_NE(std::string(e.str()).find("digest message required"), std::string::npos);
  }
}

TEST(CipherCore, UsedUpCounterNeedsARekey) {
  Side a(0x0202, true);
  Side b(0x0202, false);
  establishPair(a, b);
  // The largest 32-bit value: one more step would wrap to 0 and bring back keys already used under
  // this secret.
  a.core.inCount = 0xFFFFFFFFu;
  a.core.outCount = 0xFFFFFFFFu;
  // The second round shows that a refusal does not move the counter; had the first wrapped it to
  // 0, this attempt would be accepted.
  for (int round = 0; round < 2; round++) {
    try {
      a.receive(std::string("\1\1", 2));
      ADD_FAILURE() << "accepted";
    } catch (plat::ProtocolError& e) {
      EXPECT_NE(std::string(e.str()).find("re-key needed"), std::string::npos);
    }
    EXPECT_EQ(a.core.inCount, 0xFFFFFFFFu);
    EXPECT_THROW(a.core.setOutLevel(1), plat::ProtocolError);
    EXPECT_EQ(a.core.outCount, 0xFFFFFFFFu);
  }
}

TEST(CipherCore, CrossingRenegotiationsRenewEachSecretOnce) {
  Side server(0x0303, true);
  Side client(0x0303, false);
  establishPair(server, client);
  // Kept from before the renegotiation, since the cores replace their secrets and the expected
  // values are derived from the old ones.
  const plat::MBuf<uint8_t> oldServerOut = server.core.outMasterSecret;
  const plat::MBuf<uint8_t> oldServerIn = server.core.inMasterSecret;
  // Both ask before pump() delivers anything, so each request arrives at a side in state 1. Each
  // then goes from 1 to 2 on the other's cookie and from 2 to 0 on the other's change.
  server.core.initiateRenegotiation();
  client.core.initiateRenegotiation();
  pump(server, client);
  EXPECT_EQ(server.core.rekeyState, 0);
  EXPECT_EQ(client.core.rekeyState, 0);
  EXPECT_EQ(hex(server.core.outMasterSecret), hex(client.core.inMasterSecret));
  EXPECT_EQ(hex(server.core.inMasterSecret), hex(client.core.outMasterSecret));
  // Exactly one step from the old secrets with the new cookies.
  plat::MBuf<uint8_t> once;
  const std::string label = "RfbMasterSecret";
  const std::span<const uint8_t> salt(reinterpret_cast<const uint8_t*>(label.data()),
                                      label.size());
  // Repeats the renewal on the server core, which still holds the new cookies. A secret renewed
  // twice, once for each request, would not match this single step.
  server.core.deriveSecret(once, 48, salt,
                           std::span<const uint8_t>(oldServerOut.data(), 48), false, true);
  EXPECT_EQ(hex(once), hex(server.core.outMasterSecret));
  server.core.deriveSecret(once, 48, salt, std::span<const uint8_t>(oldServerIn.data(), 48), true,
                           true);
  EXPECT_EQ(hex(once), hex(server.core.inMasterSecret));

  // One side asking and the other answering ends idle too.
  client.core.initiateRenegotiation();
  pump(server, client);
  EXPECT_EQ(server.core.rekeyState, 0);
  EXPECT_EQ(client.core.rekeyState, 0);
  EXPECT_EQ(hex(server.core.outMasterSecret), hex(client.core.inMasterSecret));
}

TEST(CipherCore, SerializedStateRestores) {
  Side a(0x0202, true);
  Side b(0x0202, false);
  establishPair(a, b);
  // Set by hand so that the state differs from that of a fresh pair; the counter is part of the
  // key derivation, so losing it would change k2 below.
  a.core.inCount = 7;
  a.core.outLevel = 1;
  rdr::MemOutStream out;
  a.core.serialize(out);
  ASSERT_EQ(out.length(), rfb::CipherCore::kSerializedBytes);
  Side restored(0x0202, true);
  rdr::MemInStream in(out.data(), out.length());
  restored.core.unserialize(in);
  EXPECT_FALSE(restored.core.initialCookies);
  EXPECT_EQ(restored.core.transcript.length(), 0);
  rdr::MemOutStream again;
  restored.core.serialize(again);
  // Comparing the bytes of a second serialisation covers all that the format carries, without
  // naming the fields.
  EXPECT_EQ(std::string(again.data(), size_t(again.length())),
            std::string(out.data(), size_t(out.length())));
  plat::MBuf<uint8_t> k1, k2;
  a.core.keyingMaterial(k1, 32, true, true);
  restored.core.keyingMaterial(k2, 32, true, true);
  EXPECT_EQ(hex(k1), hex(k2));
  // The restored side goes on renegotiating with the peer.
  b.core.initiateRenegotiation();
  // The restored core takes a's place towards b, which has no part in the move and keeps its own
  // state.
  pump(restored, b);
  EXPECT_EQ(hex(restored.core.outMasterSecret), hex(b.core.inMasterSecret));
}

}  // namespace
}  // namespace rfbtest
