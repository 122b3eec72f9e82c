#include "RfbTestClientV5.h"

#include <algorithm>
#include <cstring>

#include "MemIo.h"
#include "TestCipher.h"

namespace rfbtest {

namespace {

const unsigned char kZeroCounter[16] = {};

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
  if (got.empty() && memIo_->shutDown) throw ClientError("server closed the connection");
  return got;
}

void RfbTestClientV5::rawSend(const std::string& bytes) {
  largestWrite = std::max(largestWrite, bytes.size());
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
    closed = true;
  }
  rdr::InStream& in = *in_;
  if (in.nUnread() == 0 && !in.check(false, 1)) {
    if (closed) throw ClientError("server closed the connection");
    return std::string();
  }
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
  out_->flush();
  std::string raw(rawOut_.data() ? rawOut_.data() : "", size_t(rawOut_.length()));
  rawOut_.reset();
  rawSend(raw);
}

void RfbTestClientV5::switchIn() {
  std::string rest = takeBuffered();
  if (!in_) {
    in_ = std::make_unique<crypto::HmacShaInStream>(&rawIn_, 256, 0);
    in_->setKey(keys.key(keys.inDir()), kZeroCounter);
    if (!rest.empty()) {
      rdr::OutStream& w = rawIn_;
      w.writeBytes(rest.data(), int(rest.size()));
      w.flush();
    }
  } else {
    if (!rest.empty()) throw ClientError("data under the old keys after a key switch");
    in_->setKey(keys.key(keys.inDir()), kZeroCounter);
  }
  inSwitches++;
}

void RfbTestClientV5::switchOut() {
  if (!out_) out_ = std::make_unique<crypto::HmacShaOutStream>(&rawOut_, 256, 0);
  out_->setKey(keys.key(keys.outDir()), kZeroCounter);
  outSwitches++;
}

// Handshake

namespace {

// "RFB 00M.000\n" for a major version below 10.
std::string versionLine(int major) {
  return "RFB 00" + std::to_string(major) + ".000\n";
}

}  // namespace

void RfbTestClientV5::versionHandshake() {
  std::string v = readServerVersion();
  if (v != versionLine(protocolMajor)) throw ClientError("server offered " + v.substr(0, 11));
  sendVersion(protocolMajor, 0);
  framedMode = true;
}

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

uint16_t RfbTestClientV5::readChoice() {
  std::string msg = readFramedMsg();
  if (msgType(msg) != 21)
    throw ClientError("expected message 21, got " + std::to_string(msgType(msg)));
  MsgFields r(msg);
  r.u16();
  std::string serverRandom = r.bytes(32);
  chosenSuite = uint16_t(r.u16());
  std::string transcript = Bytes()
                               .u32(uint32_t(protocolMajor))
                               .u32(0)
                               .raw(offeredSuites_)
                               .u8(viewerOrder_ ? 1 : 0)
                               .raw(params_)
                               .u32(uint32_t(protocolMajor))
                               .u32(0)
                               .u16(chosenSuite)
                               .s;
  auto span = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  keys.start(span(clientRandom_), span(serverRandom), span(transcript));
  return chosenSuite;
}

void RfbTestClientV5::sendExchange(const std::string& text) {
  sendMsg(Bytes().u16(23).str8(text).s);
}

void RfbTestClientV5::confirmKeys(bool sendDigest, bool corruptDigest) {
  std::string msg = readFramedMsg();
  MsgFields r(msg);
  if (r.u16() != 22 || r.u8() != 0 || r.u8() != 0 || r.u8() != 1)
    throw ClientError("bad key establishment");
  keys.renew(keys.inDir());
  switchIn();
  expectDigest();
  keys.renew(keys.outDir());
  sendSwitchAndDigest(nullptr, sendDigest, corruptDigest);
  keysConfirmed = true;
  rekeyState = 0;
}

void RfbTestClientV5::expectDigest() {
  std::string msg = readFramedMsg();
  MsgFields r(msg);
  if (r.u16() != 22 || r.u8() != 2) throw ClientError("expected the server's digest");
  uint8_t want[TestCipherKeys::kDigestBytes];
  keys.digest(keys.inDir(), want);
  if (r.bytes(sizeof(want)) != std::string(reinterpret_cast<char*>(want), sizeof(want)))
    throw ClientError("server digest mismatch");
}

void RfbTestClientV5::sendSwitchAndDigest(const uint8_t* cookie, bool sendDigest,
                                          bool corruptDigest) {
  Bytes b;
  b.u16(22).u8(0).u8(cookie ? 1 : 0).u8(1);
  if (cookie)
    b.raw(std::string(reinterpret_cast<const char*>(cookie), TestCipherKeys::kCookieBytes));
  sendMsg(b.s);
  switchOut();
  if (!sendDigest) return;
  uint8_t d[TestCipherKeys::kDigestBytes];
  keys.digest(keys.outDir(), d);
  if (corruptDigest) d[0] ^= 1;
  sendMsg(Bytes().u16(22).u8(2).raw(std::string(reinterpret_cast<char*>(d), sizeof(d))).s);
}

void RfbTestClientV5::handleKeyMsg(const std::string& msg) {
  MsgFields r(msg);
  if (r.u16() != 22)
    throw ClientError("expected a key message, got " + std::to_string(msgType(msg)));
  if (r.u8() != 0) throw ClientError("unexpected key message subtype");
  const bool hasCookie = r.u8() != 0;
  const bool change = r.u8() != 0;
  std::string cookie = hasCookie ? r.bytes(TestCipherKeys::kCookieBytes) : std::string();
  if (!keysConfirmed) throw ClientError("key message before the key establishment");
  if (!hasCookie) {
    if (rekeyState != 2 || !change) throw ClientError("unexpected key switch");
    keys.renew(keys.inDir());
    switchIn();
    expectDigest();
    rekeyState = 0;
    return;
  }
  keys.setPeerCookie(reinterpret_cast<const uint8_t*>(cookie.data()));
  if (rekeyState == 0 && !change) {
    // The server asks for new keys.
    keys.newOwnCookie();
    keys.renew(keys.outDir());
    sendSwitchAndDigest(keys.ownCookie());
    rekeyState = 2;
    return;
  }
  if (rekeyState == 1 && change) {
    // The server's answer to our request.
    keys.renew(keys.inDir());
    switchIn();
    expectDigest();
    keys.renew(keys.outDir());
    sendSwitchAndDigest(nullptr);
    rekeyState = 0;
    return;
  }
  throw ClientError("unexpected key message");
}

void RfbTestClientV5::requestRekey() {
  keys.newOwnCookie();
  rekeyState = 1;
  sendMsg(Bytes()
              .u16(22)
              .u8(0)
              .u8(1)
              .u8(0)
              .raw(std::string(reinterpret_cast<const char*>(keys.ownCookie()),
                               TestCipherKeys::kCookieBytes))
              .s);
}

void RfbTestClientV5::sendLevelChange(int level) {
  sendMsg(Bytes().u16(22).u8(1).u8(unsigned(level)).s);
  switchOut();
  uint8_t d[TestCipherKeys::kDigestBytes];
  keys.digest(keys.outDir(), d);
  sendMsg(Bytes().u16(22).u8(2).raw(std::string(reinterpret_cast<char*>(d), sizeof(d))).s);
}

std::string RfbTestClientV5::readMsgAnsweringKeys() {
  for (;;) {
    std::string msg = readFramedMsg();
    if (msgType(msg) != 22) return msg;
    handleKeyMsg(msg);
  }
}

// Methods

std::vector<RfbTestClientV5::Method> RfbTestClientV5::readMethodOffer(bool* pending) {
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

RfbTestClient::ServerInit RfbTestClientV5::clientInit(bool shared) {
  sendMsg(Bytes().u16(16).u8(shared ? 1 : 0).s);
  return readServerInit();
}

std::vector<RfbTestClientV5::Method> RfbTestClientV5::authenticateUpToOffer(const Offer& offer) {
  versionHandshake();
  sendOffer(offer);
  readChoice();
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

}  // namespace rfbtest
