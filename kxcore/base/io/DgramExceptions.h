#pragma once

// Failures of datagram endpoints that their users tell apart from others.

#include "plat/Exception.h"

namespace io {

// The datagram is larger than the path (or the local stack) allows.
class DgramFragException : public plat::Exception {
 public:
  DgramFragException() noexcept;
};

// The datagram was lost to a full socket queue; the sender goes on.
class DgramDropException : public plat::Exception {
 public:
  DgramDropException() noexcept;
};

// The endpoint was withdrawn under its users.
class DgramAbortException : public plat::Exception {
 public:
  explicit DgramAbortException(const char* text) noexcept;
};

}  // namespace io
