/*
 * Drives a server from the viewer's end: version lines, suite offer, key exchange, key
 * confirmation, method negotiation and ClientInit, in that order, since the steps build on state
 * the earlier ones leave in the object. Incoming bytes go from rawReceive through the record
 * stream in_ to the framed reader of the base class, outgoing ones from sendBytes through out_ to
 * rawSend; while these streams are unset the bytes pass unchanged. The key schedule sits in core,
 * which readChoice creates and the exchange and rekey steps update. After the keys are confirmed,
 * message 22 may arrive between other messages, so later reads go through readMsgAnsweringKeys,
 * and rekeyState decides which key messages are acceptable.
 */
#include "RfbTestClientV5.h"

#include <algorithm>
#include <cstring>

#include "MemIo.h"
#include "TestCipher.h"
#include "crypto/AesGcmInStream.h"
#include "crypto/AesGcmOutStream.h"
#include "crypto/HmacShaInStream.h"
#include "crypto/HmacShaOutStream.h"
#include "crypto/RandomStream.h"
#include "crypto/Sha.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace rfbtest {

namespace {

// The starting counter given to the test suite's HMAC records in both directions; the real suites
// take theirs from the derived key material instead.
const unsigned char kZeroCounter[16] = {};

// The type is the big-endian u16 at the front: bytes 00 16 give 22. A message shorter than two
// bytes throws, so callers may index the first two bytes afterwards.
int msgType(const std::string& msg) {
  if (msg.size() < 2) throw ClientError("message without a type");
  return int(uint8_t(msg[0])) << 8 | uint8_t(msg[1]);
}

}  // namespace

RfbTestClientV5::RfbTestClientV5(int fd, Wait wait) : RfbTestClient(fd, std::move(wait)) {}

RfbTestClientV5::RfbTestClientV5(MemIo* io, Wait wait)
    : RfbTestClient(-1, std::move(wait)), memIo_(io) {}

RfbTestClientV5::~RfbTestClientV5() = default;

std::string RfbTestClientV5::paramRecord(const std::string& name, const std::string& data,
                                         const std::vector<uint16_t>& suites) {
  Bytes b;
  b.str8(name).u16(unsigned(data.size())).raw(data).u16(unsigned(suites.size()));
  for (uint16_t s : suites)
    b.u16(s);
  return b.s;
}

// Raw transport

std::string RfbTestClientV5::rawReceive() {
  if (!memIo_) return RfbTestClient::receiveBytes();
  std::string got = memIo_->take();
  // The shutdown is reported only once take() has nothing left, so bytes the server wrote just
  // before closing are still delivered.
  if (got.empty() && memIo_->shutDown) throw ClientError("server closed the connection");
  return got;
}

void RfbTestClientV5::rawSend(const std::string& bytes) {
  // Recorded before any splitting, so the value is the size of the whole write even when it leaves
  // in pieces. The recursive calls below carry smaller sizes and cannot raise it.
  largestWrite = std::max(largestWrite, bytes.size());
  // Comes before the splitAt case, so with both set a write goes out byte by byte. The wait
  // function runs after each byte, which lets the server see every partial state.
  if (byteAtATime && bytes.size() > 1) {
    byteAtATime = false;
    for (char b : bytes) {
      rawSend(std::string(1, b));
      waitFn()();
    }
    byteAtATime = true;
    return;
  }
  if (splitAt > 0 && bytes.size() > splitAt) {
    const size_t cut = splitAt;
    // Cleared for the two nested calls, or the second piece would be cut again. With splitAt 4, a
    // 10-byte write leaves as 4 and 6 bytes, not as 4, 4 and 2.
    splitAt = 0;
    rawSend(bytes.substr(0, cut));
    waitFn()();
    rawSend(bytes.substr(cut));
    waitFn()();
    splitAt = cut;
    return;
  }
  if (memIo_)
    memIo_->feed(bytes);
  else
    RfbTestClient::sendBytes(bytes);
}

// One authenticated record at a time, so that a key switch never meets
// plaintext decoded under the old keys.
std::string RfbTestClientV5::receiveBytes() {
  // Before the first incoming key switch there are no records, so the raw bytes go straight to the
  // framed reader.
  if (!in_) return rawReceive();
  bool closed = false;
  try {
    std::string raw = rawReceive();
    if (!raw.empty()) {
      rdr::OutStream& w = rawIn_;
      w.writeBytes(raw.data(), int(raw.size()));
      w.flush();
    }
  } catch (ClientError&) {
    // A closed connection is only noted here: rawIn_ may still hold whole records from earlier
    // reads, and these must be handed out first. The error is raised again below when nothing more
    // can be decoded.
    closed = true;
  }
  rdr::InStream& in = *in_;
  if (in.nUnread() == 0 && !in.check(false, 1)) {
    if (closed) throw ClientError("server closed the connection");
    return std::string();
  }
  // Takes just what is decoded at this moment. Further records stay undecoded in rawIn_, where a
  // stream made by a later switchIn can read them with the new keys.
  std::string out(in.getPtr(), size_t(in.nUnread()));
  in.advance(in.nUnread());
  in.setCheckpoint();
  return out;
}

void RfbTestClientV5::sendBytes(const std::string& bytes) {
  if (!out_) {
    rawSend(bytes);
    return;
  }
  out_->writeBytes(bytes.data(), int(bytes.size()));
  // The flush pushes the pending data out as finished records, so that rawOut_ holds the complete
  // output of this call before it is copied and reset.
  out_->flush();
  std::string raw(rawOut_.data() ? rawOut_.data() : "", size_t(rawOut_.length()));
  rawOut_.reset();
  // Flips the lowest bit of the last byte, 0x5a becoming 0x5b for example. The flag clears itself,
  // so one write is affected and the next is sent intact.
  if (corruptNextRecord && !raw.empty()) {
    raw.back() = char(raw.back() ^ 1);
    corruptNextRecord = false;
  }
  // Stored after the possible corruption and before the heldRecords case, so it matches the bytes
  // as sent or held. Held records have already been produced by out_, so their place in the record
  // sequence is fixed whenever they are sent later.
  lastRecords = raw;
  if (heldRecords) {
    heldRecords->push_back(raw);
    return;
  }
  rawSend(raw);
}

namespace {

// Derives a test-suite record key for one direction from the core's current state; a call after a
// rekey or level change therefore has to follow the core's update.
plat::MBuf<unsigned char> recordKey(const rfb::CipherCore& core, bool incoming) {
  plat::MBuf<uint8_t> key;
  core.keyingMaterial(key, TestCipher::kKeyBytes, incoming, true);
  return key;
}

std::string bytesOf(const plat::MBuf<uint8_t>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

}  // namespace

// Builds the reading stream from the keys the core holds now, always on top of rawIn_, so
// undecoded bytes survive the change of stream. The level matters only for record class 4 of the
// real suites. makeOutRecords must cut its key material in the same way, or the two directions
// would disagree on the format.
std::unique_ptr<crypto::TaggedInStream> RfbTestClientV5::makeInRecords(unsigned level) {
  if (!realSuites) {
    auto s = std::make_unique<crypto::HmacShaInStream>(&rawIn_, 256, 0);
    s->setKey(recordKey(*core, true), kZeroCounter);
    return s;
  }
  if (recordClass() == 4) {
    plat::MBuf<uint8_t> m;
    // All 80 bytes are derived whatever the level, and the level only decides how they are cut.
    // Level 2 uses bytes 0 to 63 as the key and the counter from byte 64; other levels use bytes 0
    // to 15 as the key and the counter from byte 16.
    core->keyingMaterial(m, 80, true, true);
    if (level == 2) {
      auto s = std::make_unique<crypto::HmacShaInStream>(&rawIn_, 160, 0);
      s->setKey(plat::MBuf<unsigned char>(m.data(), 64, true), m.data() + 64);
      return s;
    }
    auto s = std::make_unique<crypto::AesGcmInStream>(&rawIn_, 18432);
    s->setKey(plat::MBuf<unsigned char>(m.data(), 16, true), m.data() + 16);
    return s;
  }
  // The material is the key followed by 12 bytes for the counter: 32 + 12 = 44 bytes for class 3,
  // and 16 + 12 = 28 for the remaining classes.
  const int keyBytes = recordClass() == 3 ? 32 : 16;
  plat::MBuf<uint8_t> m;
  core->keyingMaterial(m, keyBytes + 12, true, true);
  auto s = std::make_unique<crypto::AesGcmInStream>(&rawIn_, 18432);
  s->setKey(plat::MBuf<unsigned char>(m.data(), keyBytes, true), m.data() + keyBytes);
  return s;
}

// The sending twin of makeInRecords: the same cuts of the key material, but derived for the
// outgoing direction and written to rawOut_, from which sendBytes collects the records.
std::unique_ptr<crypto::TaggedOutStream> RfbTestClientV5::makeOutRecords(unsigned level) {
  if (!realSuites) {
    auto s = std::make_unique<crypto::HmacShaOutStream>(&rawOut_, 256, 0);
    s->setKey(recordKey(*core, false), kZeroCounter);
    return s;
  }
  if (recordClass() == 4) {
    plat::MBuf<uint8_t> m;
    core->keyingMaterial(m, 80, false, true);
    if (level == 2) {
      auto s = std::make_unique<crypto::HmacShaOutStream>(&rawOut_, 160, 0);
      s->setKey(plat::MBuf<unsigned char>(m.data(), 64, true), m.data() + 64);
      return s;
    }
    auto s = std::make_unique<crypto::AesGcmOutStream>(&rawOut_, 8192);
    s->setKey(plat::MBuf<unsigned char>(m.data(), 16, true), m.data() + 16);
    return s;
  }
  const int keyBytes = recordClass() == 3 ? 32 : 16;
  plat::MBuf<uint8_t> m;
  core->keyingMaterial(m, keyBytes + 12, false, true);
  auto s = std::make_unique<crypto::AesGcmOutStream>(&rawOut_, 8192);
  s->setKey(plat::MBuf<unsigned char>(m.data(), keyBytes, true), m.data() + keyBytes);
  return s;
}

// Puts the incoming side on the core's current keys. Callers update the core's cookies, secrets,
// count and level first, because the new stream takes its keys from it at once.
void RfbTestClientV5::switchIn() {
  // Counted before the early return, so SignOnly switches are counted too although they create no
  // stream.
  inSwitches++;
  // SignOnly protects no records.
  if (realSuites && recordClass() == 1) return;
  // Whatever the framed reader holds beyond the key message was sent after it and so belongs to
  // the new keys. At the first switch these bytes are still raw and go back into rawIn_ to be
  // decoded as records.
  std::string rest = takeBuffered();
  if (!in_) {
    in_ = makeInRecords(core->inLevel);
    if (!rest.empty()) {
      rdr::OutStream& w = rawIn_;
      w.writeBytes(rest.data(), int(rest.size()));
      w.flush();
    }
  } else {
    // At a later switch the buffered bytes have already been decoded with the old keys, so
    // anything left means the server kept sending under them after its key message.
    if (!rest.empty()) throw ClientError("data under the old keys after a key switch");
    in_ = makeInRecords(core->inLevel);
  }
}

// Puts the outgoing side on the core's current keys and saves the matching digest in outDigest_,
// which sendDigest reads. The key message that announces the switch must be sent before this call,
// as it still travels under the old keys.
void RfbTestClientV5::switchOut() {
  if (!(realSuites && recordClass() == 1)) out_ = makeOutRecords(core->outLevel);
  // The digest of these keys, while the transcript is still there.
  core->makeDigest(outDigest_);
  outSwitches++;
}

// Handshake

namespace {

// "RFB 00M.000\n" for a major version below 10.
std::string versionLine(int major) {
  return "RFB 00" + std::to_string(major) + ".000\n";
}

}  // namespace

// Accepts the client's own major version or a later one up to 9, and answers with its own. With
// protocolMajor 5, a server line of "RFB 006.000\n" sets serverMajor_ to 6 while the answer stays
// 5.0; a lower version throws.
void RfbTestClientV5::versionHandshake() {
  std::string v = readServerVersion();
  // A server of a later generation hears ours, as from a real viewer.
  serverMajor_ = 0;
  for (int m = protocolMajor; m <= 9 && !serverMajor_; m++)
    if (v == versionLine(m)) serverMajor_ = m;
  // The first 11 characters are the version line without its newline.
  if (!serverMajor_) throw ClientError("server offered " + v.substr(0, 11));
  sendVersion(protocolMajor, 0);
  // Set last, because the version lines themselves travel without frames.
  framedMode = true;
}

// Keeps the suite list, the order flag and the parameters exactly as sent, because readChoice
// rebuilds the negotiation transcript from them. The random is a fixed 32-byte pattern, so it is
// the same in every run.
void RfbTestClientV5::sendOffer(const Offer& offer) {
  clientRandom_.assign(32, '\x5a');
  Bytes suites;
  suites.u16(unsigned(offer.suites.size()));
  for (uint16_t s : offer.suites)
    suites.u16(s);
  offeredSuites_ = suites.s;
  viewerOrder_ = offer.viewerOrder;
  params_ = offer.params;
  sendMsg(Bytes()
              .u16(21)
              .raw(clientRandom_)
              .raw(offeredSuites_)
              .u8(offer.viewerOrder ? 1 : 0)
              .raw(params_)
              .s);
}

// Needs a preceding sendOffer, whose random and offer bytes it reads. Creates a fresh core with
// both randoms as cookies and the negotiation as transcript; the exchange methods then add the
// secret to it.
uint16_t RfbTestClientV5::readChoice() {
  std::string msg = readFramedMsg();
  if (msgType(msg) != 21)
    throw ClientError("expected message 21, got " + std::to_string(msgType(msg)));
  MsgFields r(msg);
  r.u16();
  std::string serverRandom = r.bytes(32);
  serverRandom_ = serverRandom;
  chosenSuite = uint16_t(r.u16());
  // Both sides must build these bytes identically or the digests will not match: viewer version,
  // suites, order flag, parameters, server version, chosen suite. With one suite and the default
  // parameters that is 8 + 4 + 1 + 2 + 8 + 2 = 25 bytes.
  std::string transcript = Bytes()
                               .u32(uint32_t(protocolMajor))
                               .u32(0)
                               .raw(offeredSuites_)
                               .u8(viewerOrder_ ? 1 : 0)
                               .raw(params_)
                               .u32(uint32_t(serverMajor_ ? serverMajor_ : protocolMajor))
                               .u32(0)
                               .u16(chosenSuite)
                               .s;
  negotiationTranscript_ = transcript;
  auto span = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  core = std::make_unique<rfb::CipherCore>(chosenSuite, false, &coreCallback_);
  core->myCookie.assign(reinterpret_cast<const uint8_t*>(clientRandom_.data()), 32);
  core->peerCookie.assign(reinterpret_cast<const uint8_t*>(serverRandom.data()), 32);
  core->transcript.assign(span(transcript).data(), int(transcript.size()));
  return chosenSuite;
}

// The test suite has no real key agreement: the secret is a constant of TestCipher, and the text
// sent becomes the exchange transcript. Without a core the message is still sent but nothing is
// derived.
void RfbTestClientV5::sendExchange(const std::string& text) {
  sendMsg(Bytes().u16(23).str8(text).s);
  if (core) {
    core->establishSharedSecret(
        std::span<const uint8_t>(TestCipher::kSharedSecret, TestCipher::kSecretBytes),
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
}

// Runs after the exchange has given the core its secret. The server switches first, then this
// side; when both digests are through, keysConfirmed opens handleKeyMsg and rekeyState 0 means
// that no renegotiation is running.
void RfbTestClientV5::confirmKeys(bool sendDigest, bool corruptDigest) {
  std::string msg = readFramedMsg();
  MsgFields r(msg);
  // The fields are type 22, subtype 0, no cookie and the change flag set. The randoms already
  // serve as the first cookies, so a message carrying a cookie is refused here.
  if (r.u16() != 22 || r.u8() != 0 || r.u8() != 0 || r.u8() != 1)
    throw ClientError("bad key establishment");
  core->myInCookie = core->myCookie;
  switchIn();
  // Our digest covers the transcript too, which the check of the server's
  // releases: it is made (at our switch) before the check.
  std::string serverDigest = readServerDigest();
  sendSwitchAndDigest(nullptr, sendDigest, corruptDigest);
  checkServerDigest(serverDigest);
  keysConfirmed = true;
  rekeyState = 0;
}

// Returns the message without its type but with the subtype byte 2 still in front, the form
// checkServerDigest hands to the core. The length test protects the read of msg[2].
std::string RfbTestClientV5::readServerDigest() {
  std::string msg = readFramedMsg();
  if (msgType(msg) != 22 || msg.size() < 3 || uint8_t(msg[2]) != 2)
    throw ClientError("expected the server's digest");
  return msg.substr(2);
}

void RfbTestClientV5::checkServerDigest(const std::string& body) {
  rdr::MemInStream in(body.data(), int(body.size()));
  try {
    core->checkDigest(in, {});
  } catch (plat::Exception& e) {
    // Turned into a ClientError so that a failed digest reaches the caller as the same kind of
    // error as the other protocol failures.
    throw ClientError(std::string("server digest: ") + e.str());
  }
}

void RfbTestClientV5::expectDigest() {
  checkServerDigest(readServerDigest());
}

// Corrupts a copy, so outDigest_ stays right and a later call can still send the true digest.
void RfbTestClientV5::sendDigest(bool corrupt) {
  uint8_t d[rfb::CipherCore::kDigestBytes];
  std::memcpy(d, outDigest_, sizeof(d));
  if (corrupt) d[0] ^= 1;
  sendMsg(Bytes().u16(22).u8(2).raw(std::string(reinterpret_cast<char*>(d), sizeof(d))).s);
}

// The cookie is null when the server already has ours. The order is fixed: the switch message goes
// out under the old keys, switchOut changes them, and the digest is the first message under the
// new ones.
void RfbTestClientV5::sendSwitchAndDigest(const uint8_t* cookie, bool withDigest,
                                          bool corruptDigest) {
  Bytes b;
  b.u16(22).u8(0).u8(cookie ? 1 : 0).u8(1);
  if (cookie)
    b.raw(std::string(reinterpret_cast<const char*>(cookie), rfb::CipherCore::kCookieBytes));
  sendMsg(b.s);
  switchOut();
  if (withDigest) sendDigest(corruptDigest);
}

// Replaces only myCookie. myInCookie keeps the cookie of the current incoming keys until the
// server itself switches.
void RfbTestClientV5::newOwnCookie() {
  crypto::RandomStream random;
  random.readFixed(reinterpret_cast<char*>(core->myCookie.data()), rfb::CipherCore::kCookieBytes);
}

// Subtype 0 has three valid forms, told apart by the two flags and rekeyState. In state 0 a cookie
// without change is the server's request; in state 1 a cookie with change is its answer to ours;
// in state 2 a change without a cookie completes an exchange the server began. Other combinations
// throw, including a server request that crosses our own.
void RfbTestClientV5::handleKeyMsg(const std::string& msg) {
  MsgFields r(msg);
  if (r.u16() != 22)
    throw ClientError("expected a key message, got " + std::to_string(msgType(msg)));
  const unsigned subtype = r.u8();
  if (subtype == 1) {
    handleLevelChange(r.u8());
    return;
  }
  if (subtype != 0) throw ClientError("unexpected key message subtype");
  const bool hasCookie = r.u8() != 0;
  const bool change = r.u8() != 0;
  std::string cookie = hasCookie ? r.bytes(rfb::CipherCore::kCookieBytes) : std::string();
  // rekeyState starts at 2, so without this test a switch arriving before confirmKeys would pass
  // the state check below.
  if (!keysConfirmed) throw ClientError("key message before the key establishment");
  if (!hasCookie) {
    // The server's switch after our answer to its request.
    if (rekeyState != 2 || !change) throw ClientError("unexpected key switch");
    core->myInCookie = core->myCookie;
    core->newInMasterSecret();
    switchIn();
    expectDigest();
    rekeyState = 0;
    return;
  }
  // Must come before the new master secrets are made, as they are to use the server's fresh
  // cookie.
  std::memcpy(core->peerCookie.data(), cookie.data(), rfb::CipherCore::kCookieBytes);
  if (rekeyState == 0 && !change) {
    // The server asks for new keys.
    serverRekeyRequests++;
    newOwnCookie();
    // Only the outgoing secret is renewed now. The server still sends under the old keys until its
    // own switch arrives, so the incoming one waits for state 2.
    core->newOutMasterSecret();
    sendSwitchAndDigest(core->myCookie.data());
    rekeyState = 2;
    return;
  }
  if (rekeyState == 1 && change) {
    // The server's answer to our request.
    core->myInCookie = core->myCookie;
    core->newOutMasterSecret();
    core->newInMasterSecret();
    switchIn();
    expectDigest();
    sendSwitchAndDigest(nullptr);
    rekeyState = 0;
    return;
  }
  throw ClientError("unexpected key message");
}

// The cookies and master secrets stay as they are; only the count and the level change, and they
// must be set before switchIn builds the new stream.
void RfbTestClientV5::handleLevelChange(unsigned level) {
  if (!keysConfirmed) throw ClientError("encryption change before the key establishment");
  core->inCount++;
  core->inLevel = level;
  switchIn();
  expectDigest();
}

// Switches nothing yet. Both directions change in handleKeyMsg when the server's answer comes, so
// the caller has to go on reading through readMsgAnsweringKeys.
void RfbTestClientV5::requestRekey() {
  newOwnCookie();
  rekeyState = 1;
  sendMsg(Bytes().u16(22).u8(0).u8(1).u8(0).raw(bytesOf(core->myCookie)).s);
}

// The announcement leaves under the old records; the count and level are changed after it, and the
// digest is then the first message of the new stream. The incoming direction is untouched.
void RfbTestClientV5::sendLevelChange(int level) {
  sendMsg(Bytes().u16(22).u8(1).u8(unsigned(level)).s);
  core->outCount++;
  core->outLevel = unsigned(level);
  switchOut();
  sendDigest();
}

std::string RfbTestClientV5::readMsgAnsweringKeys() {
  for (;;) {
    std::string msg = readFramedMsg();
    if (msgType(msg) == 19) {
      // The server closes with its reason: the failure says it.
      MsgFields r(msg);
      r.u16();
      const std::string reason = r.bytes(r.u8());
      throw ClientError("closed: " + (reason.empty() ? std::string("(no reason)") : reason));
    }
    if (msgType(msg) != 22) return msg;
    // A switch also reads the digest that follows it inside this call, so the loop does not meet
    // digests on its own.
    handleKeyMsg(msg);
  }
}

// Methods

std::vector<RfbTestClientV5::Method> RfbTestClientV5::readMethodOffer(bool* pending) {
  // After the type come the pending byte, a u16 count, and per method a u16 number and
  // u16-prefixed data. The bytes 00 06 00 00 01 00 01 00 00 are one method, number 1, without
  // data.
  std::string msg = readMsgAnsweringKeys();
  MsgFields r(msg);
  if (r.u16() != 6) throw ClientError("expected message 6, got " + std::to_string(msgType(msg)));
  bool isPending = r.u8() != 0;
  if (pending) *pending = isPending;
  std::vector<Method> methods(r.u16());
  for (Method& m : methods) {
    m.number = int(r.u16());
    m.data = r.bytes(r.u16());
  }
  return methods;
}

void RfbTestClientV5::chooseMethod(int method) {
  sendMsg(Bytes().u16(7).u16(unsigned(method)).s);
}

void RfbTestClientV5::sendMethodExchange(const std::string& text) {
  sendMsg(Bytes().u16(24).str8(text).s);
}

// Cuts the text to 256 bytes, then pads it: "viewer" gets 250 NULs. A text of 256 bytes or more
// fills the field and leaves no room for a NUL, whatever terminate says.
std::string RfbTestClientV5::credentialField(const std::string& text, bool terminate) {
  std::string field = text.substr(0, kCredentialField);
  field.resize(kCredentialField, terminate ? '\0' : 'x');
  return field;
}

void RfbTestClientV5::sendUserPasswd(const std::string& user, const std::string& password) {
  sendMsg(Bytes().u16(24).s + credentialField(user) + credentialField(password));
}

void RfbTestClientV5::readAuthDone() {
  bool pending = true;
  std::vector<Method> methods = readMethodOffer(&pending);
  if (pending || !methods.empty()) throw ClientError("expected the empty method list");
}

// Skips messages 17 and 18 and throws on types other than 16. Besides returning the ServerInit it
// sets the base's pixel format and framebuffer size from it.
RfbTestClient::ServerInit RfbTestClientV5::clientInit(bool shared) {
  sendMsg(Bytes().u16(16).u8(shared ? 1 : 0).s);
  // Key messages (an RA4ne server's encryption change) and the server's
  // extension messages may come first.
  for (;;) {
    std::string msg = readMsgAnsweringKeys();
    const int type = msgType(msg);
    if (type == 17 || type == 18) continue;
    if (type != 16) throw ClientError("expected ServerInit, got " + std::to_string(type));
    MsgFields f(msg);
    f.u16();
    ServerInit si;
    si.width = int(f.u16());
    si.height = int(f.u16());
    si.pf = WirePixelFormat::decode(f.bytes(16));
    si.name = f.bytes(f.u8());
    pf = si.pf;
    resizeFramebuffer(si.width, si.height);
    return si;
  }
}

// The order is binding: readChoice creates the core and sets the suite that runRealExchange
// branches on, and confirmKeys needs the secret the exchange derives.
std::vector<RfbTestClientV5::Method> RfbTestClientV5::authenticateUpToOffer(const Offer& offer) {
  versionHandshake();
  sendOffer(offer);
  readChoice();
  if (realSuites)
    runRealExchange();
  else
    sendExchange(TestCipher::kExchangeText);
  confirmKeys();
  return readMethodOffer();
}

void RfbTestClientV5::authenticate(const Offer& offer, int method, const std::string& user,
                                   const std::string& password) {
  authenticateUpToOffer(offer);
  chooseMethod(method);
  if (method == kUserPasswd)
    sendUserPasswd(user, password);
  else
    sendMethodExchange(user);
  readAuthDone();
}

RfbTestClient::ServerInit RfbTestClientV5::connect(const Offer& offer, int method,
                                                   const std::string& user,
                                                   const std::string& password) {
  authenticate(offer, method, user, password);
  return clientInit(true);
}

// The real suites

namespace {

// Data of an empty stream may be null, which must not reach the string constructor, so an empty
// literal takes its place.
std::string str(rdr::MemOutStream& os) {
  return std::string(os.data() ? os.data() : "", size_t(os.length()));
}

std::string str(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

// The span points into the string and does not own it, so the string must outlive its use.
std::span<const uint8_t> span(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string payloadOf(const std::string& msg, const char* what) {
  if (msgType(msg) != 23)
    throw ClientError(std::string("expected ") + what + ", got message " +
                      std::to_string(msgType(msg)));
  return msg.substr(2);
}

}  // namespace

// The length before each key keeps the pair unambiguous: "ab" with "c" hashes 00 02 ab 00 01 c,
// while "a" with "bc" hashes 00 01 a 00 02 bc. The leading u16 1 is the record count that an
// offer's params start with.
std::string RfbTestClientV5::pskHintParams(const std::vector<uint16_t>& suites) const {
  crypto::Sha sha(256);
  const std::string input = Bytes()
                                .u16(unsigned(ownPsk.size()))
                                .raw(ownPsk)
                                .u16(unsigned(serverPsk.size()))
                                .raw(serverPsk)
                                .s;
  uint8_t digest[32];
  sha.update(input.size(), input.data());
  sha.final(digest, sizeof(digest));
  return Bytes().u16(1).s +
         paramRecord("pskhash-sha256", std::string(reinterpret_cast<char*>(digest), 32), suites);
}

void RfbTestClientV5::runRealExchange() {
  if (recordClass() == 1)
    exchangeSignOnly();
  else
    exchangeRA4();
}

// Exchanges curve values and RSA keys, then a nonce each way under the receiver's RSA key, and
// feeds all of it to the core. viewerKey is required because the server encrypts its nonce to it.
void RfbTestClientV5::exchangeRA4() {
  if (!viewerKey) throw ClientError("RA4 needs a viewer key");
  const int nonceBytes = recordClass() == 3 ? 32 : 16;
  const int oaepBits = recordClass() == 3 ? 512 : 256;
  const crypto::EcKey::Curve curve =
      (chosenSuite & 0x800) ? crypto::EcKey::Curve448 : crypto::EcKey::Curve25519;

  // 1: the server's curve value and RSA key.
  serverExchangeMsg = payloadOf(readFramedMsg(), "the server's keys");
  rdr::MemInStream in1(serverExchangeMsg.data(), int(serverExchangeMsg.size()));
  crypto::EcKey serverEc(curve);
  plat::MBuf<unsigned char> serverCurve;
  if (!serverEc.readPublic(in1, &serverCurve)) throw ClientError("server curve value cut short");
  crypto::RsaPublicKey serverRsa;
  if (!serverRsa.read(in1, true)) throw ClientError("server RSA key cut short");
  serverKeyBits = serverRsa.mBits();

  // 2: ours.
  crypto::EcKey ephemeral(curve);
  ephemeral.generate();
  plat::MBuf<unsigned char> shared;
  ephemeral.sharedSecret(shared, serverEc);
  rdr::MemOutStream ownCurve;
  ephemeral.writePublic(ownCurve);
  crypto::RsaPublicKey ownRsa;
  ownRsa.assign(*viewerKey);
  rdr::MemOutStream m2;
  const std::string ownCurveBytes = str(ownCurve);
  m2.writeBytes(ownCurveBytes.data(), int(ownCurveBytes.size()));
  ownRsa.write(m2, true);
  sendMsg(Bytes().u16(23).raw(str(m2)).s);

  // 3: the server's nonce under our key.
  const std::string m3 = payloadOf(readFramedMsg(), "the server's nonce");
  rdr::MemInStream in3(m3.data(), int(m3.size()));
  plat::MBuf<unsigned char> serverNonce;
  if (!viewerKey->decryptOaep(in3, serverNonce, oaepBits)) throw ClientError("nonce cut short");
  if (serverNonce.length() != nonceBytes) throw ClientError("server nonce of the wrong size");

  // 4: ours under the server's.
  std::string viewerNonce(size_t(nonceBytesSent ? nonceBytesSent : nonceBytes), '\0');
  crypto::RandomStream random;
  random.readFixed(viewerNonce.data(), int(viewerNonce.size()));
  rdr::MemOutStream m4;
  serverRsa.encryptOaep(m4, int(viewerNonce.size()), viewerNonce.data(), oaepBits);
  sendMsg(Bytes().u16(23).raw(str(m4)).s);

  Bytes premaster;
  // Only the shared secret carries a length. A 32-byte one with 16-byte nonces gives 2 + 32 + 16 +
  // 16 = 66 bytes; for suites with bit 0x400 both pre-shared keys follow, each with a length, the
  // viewer's first.
  premaster.u16(unsigned(shared.length())).raw(str(shared)).raw(viewerNonce).raw(str(serverNonce));
  if (chosenSuite & 0x400) {
    premaster.u16(unsigned(ownPsk.size())).raw(ownPsk);
    premaster.u16(unsigned(serverPsk.size())).raw(serverPsk);
  }
  rdr::MemOutStream keys;
  ownRsa.write(keys, true);
  serverRsa.write(keys, true);
  // Grouped by kind and not by message: both curve values, then both RSA keys, the viewer's first
  // each time. The server must use the same order to reach the same keys.
  const std::string transcript = ownCurveBytes + str(serverCurve) + str(keys);
  core->establishSharedSecret(span(premaster.s), span(transcript));
}

// The viewer sends nothing here. It reads the server's key and signature from one message and
// verifies that the signature covers this negotiation.
void RfbTestClientV5::exchangeSignOnly() {
  serverExchangeMsg = payloadOf(readFramedMsg(), "the server's signature");
  rdr::MemInStream in(serverExchangeMsg.data(), int(serverExchangeMsg.size()));
  crypto::RsaPublicKey pub;
  if (!pub.read(in, true)) throw ClientError("server key cut short");
  serverKeyBits = pub.mBits();
  // Taken while the stream stands right after the key, before the signature is read, so keyForm is
  // exactly the key's bytes as they travelled.
  const std::string keyForm = serverExchangeMsg.substr(0, size_t(in.pos()));
  // Both randoms and the transcript tie the signature to this connection. With a 25-byte
  // transcript and a 5-byte endpoint text the signed data is 32 + 32 + 25 + 4 + 5 = 98 bytes.
  const std::string signedData = clientRandom_ + serverRandom_ + negotiationTranscript_ +
                                 Bytes().u32(uint32_t(serverEndpoint.size())).s + serverEndpoint;
  try {
    if (!pub.readVerifyPss(in, int(signedData.size()), signedData.data(), 256, false))
      throw ClientError("signature cut short");
  } catch (plat::Exception& e) {
    throw ClientError(std::string("signature: ") + e.str());
  }
  signatureVerified = true;
  // The secret input is empty, since this exchange agrees on none; the server's key serves as the
  // transcript.
  core->establishSharedSecret({}, span(keyForm));
}

}  // namespace rfbtest
