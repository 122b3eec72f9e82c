/*
 * Extends the generation 5 client to generation 6: version, suites, keys and methods run through
 * the inherited code, and what differs is ClientInit, ServerInit and the media, cursor and pointer
 * messages. Builders and parsers work on plain message strings, while the send, read and connect
 * methods pass those strings over the inherited connection. Reads go through readMsgAnsweringKeys,
 * so renegotiations are answered on the way.
 */
#include "RfbTestClientV6.h"

#include "TestCipher.h"

namespace rfbtest {

RfbTestClientV6::RfbTestClientV6(int fd, Wait wait) : RfbTestClientV5(fd, std::move(wait)) {
  // Must be set before the handshake: it chooses the version sent, makes a server offering only
  // version 5 fail, and enters the negotiation transcript.
  protocolMajor = 6;
}

RfbTestClientV6::RfbTestClientV6(MemIo* io, Wait wait) : RfbTestClientV5(io, std::move(wait)) {
  protocolMajor = 6;
}

RfbTestClientV6::~RfbTestClientV6() = default;

// Each frame has a u16 header, the top bit marking a message's last frame and the low 15 bits
// giving the length. The bytes 00 02 a b 80 01 c make the single message "abc", and 80 00 alone
// makes an empty one. Input that stops inside a frame or before a last frame throws.
std::vector<std::string> RfbTestClientV6::framedMessages(const std::string& bytes) {
  std::vector<std::string> messages;
  std::string current;
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (pos + 2 > bytes.size()) throw ClientError("frame header cut short");
    unsigned header = uint8_t(bytes[pos]) << 8 | uint8_t(bytes[pos + 1]);
    size_t n = header & 0x7fff;
    if (pos + 2 + n > bytes.size()) throw ClientError("frame cut short");
    current.append(bytes, pos + 2, n);
    pos += 2 + n;
    if (header & 0x8000) {
      messages.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) throw ClientError("message without its last frame");
  return messages;
}

std::string RfbTestClientV6::clientInitMsg(bool shared, const std::string& offer) {
  return Bytes().u16(16).u8(shared ? 1 : 0).str32(offer).s;
}

std::string RfbTestClientV6::mediaDescriptionMsg(bool isOffer, bool provisional,
                                                 const std::string& sdp) {
  Bytes b;
  b.u16(25).u8(isOffer ? 1 : 0);
  // An answer has one byte more than an offer, so provisional is ignored for offers.
  // parseMediaDescription reads by the same rule.
  if (!isOffer) b.u8(provisional ? 1 : 0);
  return b.str32(sdp).s;
}

std::string RfbTestClientV6::pointerMsg(int x, int y, uint32_t mask, bool absolute) {
  return Bytes().u16(5).s32(x).s32(y).u32(mask).u8(absolute ? 1 : 0).s;
}

std::string RfbTestClientV6::videoOffer(const std::string& fmtp) {
  std::string sdp =
      "v=0\r\n"
      "m=video 9 RTP/AVP 96\r\n"
      "a=rtpmap:96 RFB/100000\r\n";
  // An empty fmtp leaves the line out altogether, giving an offer without format parameters.
  if (!fmtp.empty()) sdp += "a=fmtp:96 " + fmtp + "\r\n";
  return sdp;
}

RfbTestClientV6::ServerInitV6 RfbTestClientV6::parseServerInit(const std::string& msg) {
  MsgFields f(msg);
  f.expectType(16);
  ServerInitV6 si;
  si.name = f.bytes(f.u8());
  si.flag = int(f.u8());
  si.sdp = f.bytes(f.u32());
  // Left-over bytes are an error, so a message longer than its fields is not accepted unnoticed.
  f.expectEnd();
  return si;
}

RfbTestClientV6::MediaDescription RfbTestClientV6::parseMediaDescription(const std::string& msg) {
  MsgFields f(msg);
  f.expectType(25);
  MediaDescription md;
  md.isOffer = f.u8() != 0;
  if (!md.isOffer) md.provisional = f.u8() != 0;
  md.sdp = f.bytes(f.u32());
  f.expectEnd();
  return md;
}

RfbTestClientV6::CursorShape RfbTestClientV6::parseCursor(const std::string& msg) {
  MsgFields f(msg);
  f.expectType(26);
  CursorShape c;
  // The edges travel as u32 and are read as signed, so ff ff ff ff becomes -1. The image is
  // whatever follows the encoding, with no length of its own.
  c.left = int32_t(f.u32());
  c.top = int32_t(f.u32());
  c.right = int32_t(f.u32());
  c.bottom = int32_t(f.u32());
  c.encoding = f.u32();
  c.image = f.rest();
  return c;
}

RfbTestClientV6::ServerInitV6 RfbTestClientV6::clientInitV6(bool shared, const std::string& offer) {
  sendMsg(clientInitMsg(shared, offer));
  // The server's extension messages may come first, as in generation 5.
  for (;;) {
    std::string msg = readMsgAnsweringKeys();
    const int type = msg.size() >= 2 ? uint8_t(msg[0]) << 8 | uint8_t(msg[1]) : -1;
    // Types other than 17 and 18 go to the parser, whose type check refuses all but 16.
    if (type != 17 && type != 18) return parseServerInit(msg);
  }
}

RfbTestClientV6::ServerInitV6 RfbTestClientV6::connectV6(const std::string& offer,
                                                         const Offer& suites, int method,
                                                         const std::string& user) {
  // The password stays at the inherited default; with a method other than kUserPasswd the user is
  // sent as the method's text.
  authenticate(suites, method, user);
  return clientInitV6(true, offer);
}

void RfbTestClientV6::sendMediaDescription(bool isOffer, bool provisional, const std::string& sdp) {
  sendMsg(mediaDescriptionMsg(isOffer, provisional, sdp));
}

RfbTestClientV6::MediaDescription RfbTestClientV6::readMediaDescription() {
  // Messages other than key messages are not skipped: if the next one is not of type 25, the
  // parser's type check fails.
  return parseMediaDescription(readMsgAnsweringKeys());
}

void RfbTestClientV6::sendPointer(int x, int y, uint32_t mask, bool absolute) {
  sendMsg(pointerMsg(x, y, mask, absolute));
}

}  // namespace rfbtest
