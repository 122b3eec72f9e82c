#pragma once

#include <cstdint>

namespace ssl {

// A certificate revocation list, as far as the revocation cache needs it.
class SslRevocationList {
 public:
  virtual ~SslRevocationList();
  // System time of the list's nextUpdate.
  virtual int64_t nextUpdate() const = 0;
};

}  // namespace ssl
