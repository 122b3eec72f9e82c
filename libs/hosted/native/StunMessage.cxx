#include "hosted/native/StunMessage.h"

#include <cstring>

#include "crypto/Hmac.h"
#include "hosted/native/StunWriter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/MBuf.h"
#include "plat/String.h"
#include "plat/utf8.h"

namespace hosted {

namespace {

using Attr = StunAttribute;

// Wire values are read byte by byte: a value may lie at any address, since
// the receive buffer's alignment is the caller's.
uint16_t get16(const unsigned char* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int padded(int length) {
  return (length + 3) & ~3;
}

// Message type bits: M0-M3 at 0-3, C0 at 4, M4-M6 at 5-7, C1 at 8, M7-M11 at
// 9-13.
uint16_t typeWord(unsigned method, int clazz) {
  return uint16_t((method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 |
                  (clazz & 1) << 4 | (clazz & 2) << 7);
}

void decodeTypeWord(uint16_t word, unsigned& method, StunMessage::Class& clazz) {
  method = (word & 0x000F) | (word & 0x00E0) >> 1 | (word & 0x3E00) >> 2;
  clazz = StunMessage::Class((word >> 4 & 1) | (word >> 7 & 2));
}

// The bytes after the first four of a message: the magic cookie, then the
// transaction id; the XOR mask of an address.
void xorMask(const unsigned char* transactionId, unsigned char mask[16]) {
  mask[0] = 0x21;
  mask[1] = 0x12;
  mask[2] = 0xA4;
  mask[3] = 0x42;
  memcpy(mask + 4, transactionId, 12);
}

// HMAC-SHA1 over the message up to the attribute at integrityAt, its length
// field taken as if the message ended behind that attribute.
void integrity(const unsigned char* message, int integrityAt, int keyLength, const void* key,
               unsigned char out[20]) {
  crypto::Hmac hmac(160, key, size_t(keyLength));
  const int length = integrityAt + 4 + StunMessage::kIntegrityLength - StunMessage::kHeaderLength;
  const unsigned char lengthField[2] = {uint8_t(length >> 8), uint8_t(length)};
  hmac.update(message, 2);
  hmac.update(lengthField, 2);
  hmac.update(message + 4, size_t(integrityAt - 4));
  hmac.finish(out, 20);
}

void patch16(unsigned char* at, int value) {
  at[0] = uint8_t(value >> 8);
  at[1] = uint8_t(value);
}

const char* className(StunMessage::Class c) {
  switch (c) {
    case StunMessage::Request:
      return "request";
    case StunMessage::Indication:
      return "indication";
    case StunMessage::SuccessResponse:
      return "success response";
    case StunMessage::ErrorResponse:
      return "error response";
  }
  return "";
}

plat::String wellFormed(const unsigned char* bytes, int length) {
  if (length <= 0) return plat::String("");
  const char* b = reinterpret_cast<const char*>(bytes);
  return plat::String::adopt(plat::utf8Repair(b, b + length));
}

void joinUnknownTypes(plat::DString& out, const Attr& a) {
  for (int i = 0; i < a.count; i++)
    out.appendf(i ? ", %u" : "%u", unsigned(a.unknownType(i)));
}

}  // namespace

plat::String stunMethodName(unsigned method) {
  switch (method) {
    case kStunBinding:
      return plat::String("Binding");
    case kStunAllocate:
      return plat::String("Allocate");
    case kStunRefresh:
      return plat::String("Refresh");
    case kStunSend:
      return plat::String("Send");
    case kStunData:
      return plat::String("Data");
    case kStunCreatePermission:
      return plat::String("CreatePermission");
    case kStunChannelBind:
      return plat::String("ChannelBind");
  }
  return plat::String::adopt(plat::strFormat("<unknown method %x>", method));
}

StunAttribute StunAttribute::ofBytes(uint16_t type, const void* bytes, int length) {
  StunAttribute a{type};
  a.bytes = static_cast<const unsigned char*>(bytes);
  a.length = length;
  return a;
}

StunAttribute StunAttribute::ofErrorCode(int code, const char* reason, int reasonLength) {
  StunAttribute a = ofBytes(kErrorCode, reason, reasonLength);
  a.code = code;
  return a;
}

StunAttribute StunAttribute::ofUnknownAttributes(const uint16_t* types, int count) {
  StunAttribute a{kUnknownAttributes};
  a.types = types;
  a.count = count;
  return a;
}

StunAttribute StunAttribute::ofNumber(uint16_t type, uint32_t value) {
  StunAttribute a{type};
  a.number = value;
  return a;
}

StunAttribute StunAttribute::ofAddress(uint16_t type, const io::IpInfo& address) {
  StunAttribute a{type};
  std::span<const unsigned char> bin = address.getBinAddr();
  PLAT_ASSERT(bin.size() == 4 || bin.size() == 16);
  a.family = bin.size() == 4 ? kIpv4 : kIpv6;
  a.port = uint16_t(address.getPort());
  memcpy(a.addr, bin.data(), bin.size());
  return a;
}

io::IpInfo StunAttribute::address() const {
  plat::MBuf<unsigned char> bin(addr, family == kIpv4 ? 4 : 16);
  return io::IpInfo(bin, port);
}

uint16_t StunAttribute::unknownType(int i) const {
  return bytes ? get16(bytes + 2 * i) : types[i];
}

void StunMessage::write(StunWriter& out, int keyLength, const void* key) const {
  unsigned char* const message = out.bytes();
  const int start = int(out.length());
  PLAT_ASSERT(start == 0);  // a fresh writer per message
  out.writeU16(typeWord(method, clazz));
  out.writeU16(0);
  out.writeU32(kMagicCookie);
  out.writeBytes(transactionId, 12);
  for (const Attr& a : attributes) {
    const int at = int(out.length());
    out.writeU16(a.type);
    out.writeU16(0);
    switch (a.type) {
      case Attr::kUsername:
      case Attr::kData:
      case Attr::kAccessToken:
      case Attr::kSoftware:
        out.writeBytes(a.bytes, a.length);
        break;
      case Attr::kMessageIntegrity: {
        unsigned char* zeros = reinterpret_cast<unsigned char*>(out.getPtr());
        static const unsigned char kZeros[kIntegrityLength] = {};
        out.writeBytes(kZeros, kIntegrityLength);
        unsigned char mac[kIntegrityLength];
        integrity(message, at, keyLength, key, mac);
        memcpy(zeros, mac, sizeof mac);
        break;
      }
      case Attr::kErrorCode:
        out.writeU16(0);
        out.writeU8(uint8_t(a.code / 100));
        out.writeU8(uint8_t(a.code % 100));
        out.writeBytes(a.bytes, a.length);
        break;
      case Attr::kUnknownAttributes:
        for (int i = 0; i < a.count; i++)
          out.writeU16(a.types[i]);
        break;
      case Attr::kChannelNumber:
        out.writeU16(uint16_t(a.number));
        out.writeU16(0);
        break;
      case Attr::kLifetime:
        out.writeU32(a.number);
        break;
      case Attr::kRequestedTransport:
        out.writeU8(uint8_t(a.number));
        out.writeU8(0);
        out.writeU16(0);
        break;
      case Attr::kDontFragment:
        break;
      case Attr::kXorPeerAddress:
      case Attr::kXorRelayedAddress:
      case Attr::kXorMappedAddress: {
        PLAT_ASSERT(a.family == Attr::kIpv4 || a.family == Attr::kIpv6);
        unsigned char mask[16];
        xorMask(transactionId, mask);
        const int n = a.family == Attr::kIpv4 ? 4 : 16;
        out.writeU8(0);
        out.writeU8(uint8_t(a.family));
        out.writeU16(uint16_t(a.port ^ 0x2112));
        for (int i = 0; i < n; i++)
          out.writeU8(uint8_t(a.addr[i] ^ mask[i]));
        break;
      }
      default:
        PLAT_ASSERT(false);
    }
    const int valueLength = int(out.length()) - at - 4;
    patch16(message + at + 2, valueLength);
    for (int pad = padded(valueLength) - valueLength; pad > 0; pad--)
      out.writeU8(0);
  }
  patch16(message + 2, int(out.length()) - kHeaderLength);
}

bool StunMessage::parse(int length, const void* datagram, int keyLength, const void* key) {
  const unsigned char* const p = static_cast<const unsigned char*>(datagram);
  valid = false;
  attributes.clear();
  method = 0;
  clazz = Request;
  memset(transactionId, 0, sizeof transactionId);
  if (length < kHeaderLength) return false;
  const uint16_t word = get16(p);
  if (word > 0x3FFF) return false;
  decodeTypeWord(word, method, clazz);
  const int bodyLength = get16(p + 2);
  if (bodyLength % 4 != 0 || bodyLength + kHeaderLength != length) return false;
  if (get32(p + 4) != kMagicCookie) return false;
  memcpy(transactionId, p + 8, 12);

  int at = kHeaderLength;
  while (at < length) {
    if (length - at < 4) return false;
    Attr a{get16(p + at)};
    const int valueLength = get16(p + at + 2);
    const unsigned char* value = p + at + 4;
    if (padded(valueLength) > length - at - 4) return false;
    attributes.append(a);
    Attr& r = attributes.back();
    switch (r.type) {
      case Attr::kUsername:
      case Attr::kData:
      case Attr::kSoftware:
        r.bytes = value;
        r.length = valueLength;
        break;
      case Attr::kMessageIntegrity: {
        if (valueLength != kIntegrityLength) return false;
        if (keyLength <= 0) return valid = clazz == Indication || clazz == ErrorResponse;
        unsigned char mac[kIntegrityLength];
        integrity(p, at, keyLength, key, mac);
        return valid = plat::memEqualConstTime(mac, value, sizeof mac);
      }
      case Attr::kErrorCode:
        if (valueLength < 4 || value[2] > 9 || value[3] > 99) return false;
        r.code = value[2] * 100 + value[3];
        r.bytes = value + 4;
        r.length = valueLength - 4;
        break;
      case Attr::kUnknownAttributes:
        if (valueLength % 2 != 0) return false;
        r.count = valueLength / 2;
        r.bytes = value;
        r.length = valueLength;
        break;
      case Attr::kChannelNumber:
        if (valueLength != 4) return false;
        r.number = get16(value);
        break;
      case Attr::kLifetime:
        if (valueLength != 4) return false;
        r.number = get32(value);
        break;
      case Attr::kRequestedTransport:
        if (valueLength != 4) return false;
        r.number = value[0];
        break;
      case Attr::kDontFragment:
        if (valueLength != 0) return false;
        break;
      case Attr::kXorPeerAddress:
      case Attr::kXorRelayedAddress:
      case Attr::kXorMappedAddress: {
        if (valueLength < 4) return false;
        r.port = uint16_t(get16(value + 2) ^ 0x2112);
        int n;
        if (value[1] == Attr::kIpv4 && valueLength == 8)
          n = 4;
        else if (value[1] == Attr::kIpv6 && valueLength == 20)
          n = 16;
        else
          return false;
        r.family = value[1];
        for (int i = 0; i < n; i++)
          r.addr[i] = uint8_t(value[4 + i] ^ p[4 + i]);
        break;
      }
      default:
        break;
    }
    at += 4 + padded(valueLength);
  }
  return valid = clazz == Indication || clazz == ErrorResponse;
}

bool StunMessage::matchAttributes(std::span<Expected> expected) const {
  for (const Attr& a : attributes) {
    Expected* entry = nullptr;
    for (Expected& e : expected)
      if (e.type == a.type) {
        entry = &e;
        break;
      }
    if (!entry) {
      if (a.type < 0x8000) return false;
      continue;
    }
    if (!entry->found) entry->found = &a;
  }
  for (const Expected& e : expected)
    if (!e.optional && !e.found) return false;
  return true;
}

bool StunMessage::logErrorResponse(plat::LogSrc& log) const {
  PLAT_ASSERT(clazz == ErrorResponse);
  Expected expected[] = {
      {Attr::kErrorCode, false},
      {Attr::kUnknownAttributes, true},
      {Attr::kMessageIntegrity, true},
  };
  plat::String name = stunMethodName(method);
  if (!matchAttributes(expected)) {
    log.debug("Invalid %s error response", name.get());
    return false;
  }
  log.error("Received %s error (code=%d)", name.get(), expected[0].found->code);
  if (const Attr* unknown = expected[1].found) {
    plat::DString types;
    joinUnknownTypes(types, *unknown);
    log.error("  UNKNOWN-ATTRIBUTES = %s", types.c_str());
  }
  return true;
}

void StunMessage::dump(plat::LogSrc& log, int level, const char* prefix) const {
  if (!log.admits(level)) return;
  plat::String name = stunMethodName(method);
  log.writef(level, "%s STUN/TURN %s %s", prefix, name.get(), className(clazz));
  for (const Attr& a : attributes) {
    switch (a.type) {
      case Attr::kUsername:
        log.writef(level, "  USERNAME = %s", wellFormed(a.bytes, a.length).get());
        break;
      case Attr::kMessageIntegrity:
        log.writef(level, "  MESSAGE-INTEGRITY");
        break;
      case Attr::kErrorCode:
        log.writef(level, "  ERROR_CODE = %d (%s)", a.code, wellFormed(a.bytes, a.length).get());
        break;
      case Attr::kUnknownAttributes: {
        plat::DString types;
        joinUnknownTypes(types, a);
        log.writef(level, "  UNKNOWN-ATTRIBUTES = %s", types.c_str());
        break;
      }
      case Attr::kChannelNumber:
        log.writef(level, "  CHANNEL-NUMBER = %u", unsigned(a.number));
        break;
      case Attr::kLifetime:
        log.writef(level, "  LIFETIME = %u", unsigned(a.number));
        break;
      case Attr::kXorPeerAddress:
        log.writef(level, "  XOR-PEER-ADDRESS = %s", a.address().getName());
        break;
      case Attr::kData:
        log.writef(level, "  DATA");
        break;
      case Attr::kXorRelayedAddress:
        log.writef(level, "  XOR-RELAYED-ADDRESS = %s", a.address().getName());
        break;
      case Attr::kRequestedTransport:
        log.writef(level, "  REQUESTED-TRANSPORT = %d", int(a.number));
        break;
      case Attr::kDontFragment:
        log.writef(level, "  DONT-FRAGMENT");
        break;
      case Attr::kAccessToken:
        log.writef(level, "  ACCESS-TOKEN");
        break;
      case Attr::kXorMappedAddress:
        log.writef(level, "  XOR-MAPPED-ADDRESS = %s", a.address().getName());
        break;
      case Attr::kSoftware:
        log.writef(level, "  SOFTWARE = %s", wellFormed(a.bytes, a.length).get());
        break;
      default:
        log.writef(level, "  unknown attribute %x", unsigned(a.type));
        break;
    }
  }
}

}  // namespace hosted
