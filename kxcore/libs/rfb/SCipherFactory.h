#pragma once

namespace rfb {

// Base of the factories that make the ciphers of some cipher suites. A
// factory registers with its manager when constructed and withdraws when
// destroyed; its owner deletes it through this base.
class SCipherFactory {
 public:
  virtual ~SCipherFactory() = default;
};

}  // namespace rfb
