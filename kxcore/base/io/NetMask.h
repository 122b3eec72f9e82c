#pragma once

// An address with a mask: address ["/" (prefix length | mask address)].
// IPv4 addresses may be short (10 is 10.0.0.0); the empty text matches
// every address of both families.

#include "plat/Exception.h"
#include "plat/String.h"

namespace io {

class IpInfo;

class NetMask {
 public:
  // "Bad IP address/mask", "Mismatched IP mask" or "Bad IP mask".
  class Exception : public plat::Exception {
   public:
    explicit Exception(const char* text) noexcept : plat::Exception(text) {}
  };

  NetMask() = default;
  explicit NetMask(const char* text);

  bool matches(const IpInfo& address) const;
  // The numeric address text resolved as an IpInfo, then matches().
  bool contains(const char* address) const;
  // All mask bytes zero (0.0.0.0/0, ::/0, the empty mask).
  bool isMatchAll() const;
  // All mask bytes one.
  bool isSingleHost() const;
  // 0 (empty), 4 or 16.
  int length() const { return len_; }
  // Empty for the empty mask; else the address, then "/" and the prefix
  // length, or "/" and the mask for a non-contiguous mask.
  plat::String toString() const;

 private:
  unsigned char addr_[16] = {};  // stored masked; first len_ bytes used
  unsigned char mask_[16] = {};
  int len_ = 0;
};

}  // namespace io
