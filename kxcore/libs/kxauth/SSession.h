#pragma once

#include <vector>

#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace kxauth {

// What authentication yields. Owned by exactly one holder at a time and
// destroyed through the virtual destructor by the last one.
class SSession {
 public:
  virtual ~SSession() = default;

  // Whether the session lets the viewer in at all.
  virtual bool grantsAccess() const = 0;
  // Takes the other's name when this has none, and appends its texts.
  virtual void merge(const SSession& other) {
    if (name.empty()) name = other.name;
    texts.insert(texts.end(), other.texts.begin(), other.texts.end());
  }
  virtual const char* displayName() const { return name.get(); }
  // The session's own state for connection transfer; default nothing.
  virtual void readFrom(rdr::InStream&) {}
  virtual void writeTo(rdr::OutStream&) {}

  // The user name; empty for anonymous sessions.
  plat::String name;
  // The verifiers or methods that vouched for the session, oldest first.
  std::vector<plat::String> texts;
};

}  // namespace kxauth
