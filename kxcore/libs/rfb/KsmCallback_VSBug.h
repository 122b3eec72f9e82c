#pragma once

#include <cstdint>

namespace rfb {

// What an undo list needs of its owner: one key put into a state. The key
// interpreter implements it to press and release keycodes.
class KsmCallback_VSBug {
 public:
  virtual ~KsmCallback_VSBug() = default;
  virtual void keyStateChanged(uint32_t key, bool down) = 0;

 protected:
  KsmCallback_VSBug() = default;
};

}  // namespace rfb
