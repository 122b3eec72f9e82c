#pragma once

namespace kxauth {

// Base of the factories that make the authentication methods of one method
// number. A factory registers with its manager when constructed and
// withdraws when destroyed; its owner deletes it through this base.
class SAuthFactory {
 public:
  virtual ~SAuthFactory() = default;
};

}  // namespace kxauth
