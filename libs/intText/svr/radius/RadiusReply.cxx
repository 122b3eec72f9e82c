/*
 * Reads a received RADIUS datagram in place and decides whether it answers a given request. The
 * constructor decodes just the header; the attribute readers walk type-length-value records up to
 * the smaller of Length and the datagram size, so a Length that claims too much cannot lead them
 * past the end. check is stricter: it refuses a broken layout outright, then compares MD5-based
 * digests keyed by the shared secret. The bytes are borrowed and must outlive the object.
 */
#include "intText/svr/radius/RadiusReply.h"

#include <cstring>
#include <string>

#include "crypto/HmacMd5.h"
#include "crypto/Md5.h"
#include "plat/utf8.h"

namespace intText {

namespace {

constexpr int kMessageAuthenticator = 80;
constexpr int kReplyMessage = 18;
constexpr int kAuthOffset = 4;
constexpr int kAuthLen = 16;

}  // namespace

RadiusReply::RadiusReply(const unsigned char* data, int size) : size(size), bytes(data) {
  if (size >= kHeaderLen && data) {
    code = data[0];
    identifier = data[1];
    // Network byte order: the bytes 0x01 0x2C give 300.
    length = uint16_t((data[2] << 8) | data[3]);
  }
}

std::optional<std::span<const unsigned char>> RadiusReply::findAttribute(int type) const {
  if (size < kHeaderLen) return std::nullopt;
  int end = length < size ? length : size;
  for (int i = kHeaderLen; i + 2 <= end;) {
    int len = bytes[i + 1];
    int valueLen = len >= 2 ? len - 2 : 0;
    if (i + 2 + valueLen > end) break;
    if (bytes[i] == type) return std::span<const unsigned char>(bytes + i + 2, valueLen);
    if (len < 2) break;
    i += len;
  }
  return std::nullopt;
}

plat::String RadiusReply::replyMessage() const {
  if (size < kHeaderLen || length <= kHeaderLen) return {};
  std::string joined;
  bool any = false;
  int end = length < size ? length : size;
  for (int i = kHeaderLen; i + 2 <= end;) {
    int len = bytes[i + 1];
    // A record that is too short or overruns the end stops the walk; texts gathered before it are
    // still returned.
    if (len < 2 || i + len > end) break;
    if (bytes[i] == kReplyMessage) {
      const char* v = reinterpret_cast<const char*>(bytes + i + 2);
      plat::String text = plat::String::adopt(plat::utf8Repair(v, v + (len - 2)));
      if (any) joined += ' ';
      joined += text.str();
      any = true;
    }
    i += len;
  }
  if (!any) return {};
  return plat::String(joined.c_str());
}

bool RadiusReply::check(std::span<const unsigned char> request,
                        std::span<const unsigned char> secret, bool requireMessageAuth) {
  valid = false;
  missingMessageAuth = false;
  if (size < kHeaderLen || size > kMaxLen || !bytes) return false;
  // Access-Accept, Access-Reject and Access-Challenge.
  if (code != 2 && code != 3 && code != 11) return false;
  if (request.size() < size_t(kHeaderLen) || identifier != request[1]) return false;
  // Bytes beyond Length are ignored as padding, but a datagram shorter than its Length was cut.
  if (length < kHeaderLen || length > size) return false;

  int messageAuthAt = -1;
  for (int i = kHeaderLen; i < length;) {
    if (i + 2 > length) return false;
    int len = bytes[i + 1];
    if (len < 2 || i + len > length) return false;
    if (bytes[i] == kMessageAuthenticator) {
      // One, of exactly 16 bytes; anything else cannot be checked.
      if (messageAuthAt >= 0 || len != 2 + kAuthLen) return false;
      messageAuthAt = i + 2;
    }
    i += len;
  }

  const unsigned char* requestAuth = request.data() + kAuthOffset;
  unsigned char digest[crypto::Md5::kDigestLen];
  crypto::Md5 md5;
  // MD5 over the first four bytes, the request's authenticator, the attributes and the secret. The
  // request's value ties the reply to this one request.
  md5.update(kAuthOffset, bytes);
  md5.update(kAuthLen, requestAuth);
  md5.update(length - kHeaderLen, bytes + kHeaderLen);
  md5.update(secret.size(), secret.data());
  md5.final(digest, sizeof(digest));
  if (!plat::memEqualConstTime(digest, bytes + kAuthOffset, kAuthLen)) return false;

  if (messageAuthAt < 0) {
    // Since Blast-RADIUS a reply without one can be forged from a chosen
    // request; only old servers that cannot send it are let through.
    if (requireMessageAuth) {
      missingMessageAuth = true;
      return false;
    }
  } else {
    // HMAC over the reply with the request's authenticator in place of the
    // response's and the attribute's own value zeroed.
    static const unsigned char zeros[kAuthLen] = {};
    crypto::HmacMd5 hmac(secret.data(), secret.size());
    hmac.update(bytes, kAuthOffset);
    hmac.update(requestAuth, kAuthLen);
    hmac.update(bytes + kHeaderLen, messageAuthAt - kHeaderLen);
    hmac.update(zeros, kAuthLen);
    // What follows the attribute's value, zero bytes when it comes last: with Length 38 and the
    // value at 22, 38 - 22 - 16 = 0.
    hmac.update(bytes + messageAuthAt + kAuthLen, length - messageAuthAt - kAuthLen);
    hmac.finish(digest, sizeof(digest));
    if (!plat::memEqualConstTime(digest, bytes + messageAuthAt, kAuthLen)) return false;
  }
  valid = true;
  return true;
}

}  // namespace intText
