#pragma once

// Failures of a parent waiting for a child started with a launch pipe.

#include "plat/Exception.h"

namespace os {

// Type "LaunchFailed".
class LaunchFailed : public plat::Exception {
 public:
  explicit LaunchFailed(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// Type "ElevateCancelled": the elevation program did not start the child.
class ElevateCancelled : public plat::Exception {
 public:
  explicit ElevateCancelled(const char* text) noexcept;
};

}  // namespace os
