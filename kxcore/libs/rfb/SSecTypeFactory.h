#pragma once

namespace rfb {

// Base of the factories that make the security types of one family. A
// factory registers with its manager when constructed and withdraws when
// destroyed; its owner deletes it through this base.
class SSecTypeFactory {
 public:
  virtual ~SSecTypeFactory() = default;
};

}  // namespace rfb
