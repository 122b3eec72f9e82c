/*
 * Parses an address with an optional prefix length or mask into byte arrays and tests addresses
 * against them. The constructor fills addr_ and mask_, clears the host bits of addr_ and sets len_
 * last, so that matches() needs one masked comparison per byte. len_ doubles as the family: 4 for
 * IPv4, 16 for IPv6 and 0 for the empty mask, which accepts both.
 */
#include "io/NetMask.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "io/IpInfo.h"
#include "plat/Numbers.h"

namespace io {

namespace {

// One to four decimal parts below 256; missing trailing parts are 0.
void parseIpv4(const std::string& text, unsigned char out[4]) {
  memset(out, 0, 4);
  if (text.empty()) throw NetMask::Exception("Bad IP address/mask");
  size_t pos = 0;
  for (int part = 0;; ++part) {
    if (part == 4) throw NetMask::Exception("Bad IP address/mask");
    size_t dot = text.find('.', pos);
    std::string digits = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (digits.empty()) throw NetMask::Exception("Bad IP address/mask");
    int value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') throw NetMask::Exception("Bad IP address/mask");
      value = value * 10 + (c - '0');
      // Checked after each digit, so value stays at or below 2559 and a long run of digits cannot
      // overflow it.
      if (value > 255) throw NetMask::Exception("Bad IP address/mask");
    }
    out[part] = static_cast<unsigned char>(value);
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
}

void parseIpv6(const std::string& text, unsigned char out[16]) {
  try {
    IpInfo info(text.c_str(), 0);
    // Keeps the copy below from reading past a shorter address.
    if (info.getBinAddr().size() != 16) throw NetMask::Exception("Bad IP address/mask");
    memcpy(out, info.getBinAddr().data(), 16);
  } catch (const NetMask::Exception&) {
    throw;
  } catch (const plat::Exception&) {
    throw NetMask::Exception("Bad IP address/mask");
  }
}

// The family of an address text: 16 with ':', else 4.
int familyLength(const std::string& text) {
  return text.find(':') != std::string::npos ? 16 : 4;
}

}  // namespace

NetMask::NetMask(const char* textIn) {
  std::string text = textIn ? textIn : "";
  if (text.empty()) return;
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  int len = familyLength(address);
  if (len == 4)
    parseIpv4(address, addr_);
  else
    parseIpv6(address, addr_);

  if (slash == std::string::npos) {
    memset(mask_, 0xff, len);
  } else {
    std::string mask = text.substr(slash + 1);
    // Without '.' or ':' the text is a prefix length, so "/8" is not taken for the short mask
    // 8.0.0.0.
    if (mask.find_first_of(".:") == std::string::npos) {
      int prefix;
      try {
        prefix = plat::parseIntChecked(mask.c_str(), 10, nullptr, 0, 8 * len);
      } catch (const plat::BadNum&) {
        throw Exception("Bad IP mask");
      }
      for (int i = 0; i < len; ++i) {
        // The prefix bits left for byte i: /20 gives 20, 12, 4 and -4, so the mask is ff f0 after
        // one more ff, then 00.
        int bits = prefix - 8 * i;
        mask_[i] = bits >= 8   ? 0xff
                   : bits <= 0 ? 0
                               : static_cast<unsigned char>(0xff << (8 - bits));
      }
    } else {
      if (familyLength(mask) != len) throw Exception("Mismatched IP mask");
      if (len == 4)
        parseIpv4(mask, mask_);
      else
        parseIpv6(mask, mask_);
    }
  }
  for (int i = 0; i < len; ++i)
    addr_[i] &= mask_[i];
  len_ = len;
}

bool NetMask::matches(const IpInfo& address) const {
  if (len_ == 0) return true;
  std::span<const unsigned char> a = address.getBinAddr();
  if (static_cast<int>(a.size()) != len_) return false;
  for (int i = 0; i < len_; ++i) {
    if ((a[i] & mask_[i]) != addr_[i]) return false;
  }
  return true;
}

bool NetMask::contains(const char* address) const {
  return matches(IpInfo(address, 0));
}

bool NetMask::isMatchAll() const {
  for (int i = 0; i < len_; ++i) {
    if (mask_[i]) return false;
  }
  return true;
}

bool NetMask::isSingleHost() const {
  // With no bytes to look at the loop would report a single host.
  if (len_ == 0) return false;
  for (int i = 0; i < len_; ++i) {
    if (mask_[i] != 0xff) return false;
  }
  return true;
}

plat::String NetMask::toString() const {
  if (len_ == 0) return plat::String("");
  int af = len_ == 4 ? AF_INET : AF_INET6;
  char text[INET6_ADDRSTRLEN];
  inet_ntop(af, addr_, text, sizeof(text));
  std::string out = text;
  if (isSingleHost()) return plat::String(out.c_str());

  // Count the leading ones, then check that nothing but zeros follows.
  int prefix = 0;
  // Bits count from the top of each byte: bit 11 is mask_[1] & 0x10.
  while (prefix < 8 * len_ && (mask_[prefix / 8] & (0x80 >> (prefix % 8))))
    ++prefix;
  bool contiguous = true;
  for (int bit = prefix; bit < 8 * len_; ++bit) {
    if (mask_[bit / 8] & (0x80 >> (bit % 8))) contiguous = false;
  }
  if (contiguous) {
    out += "/" + std::to_string(prefix);
  } else {
    inet_ntop(af, mask_, text, sizeof(text));
    out += "/";
    out += text;
  }
  return plat::String(out.c_str());
}

}  // namespace io
