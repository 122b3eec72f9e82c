#pragma once

#include <cstdint>

namespace rfb {

class SCipher;
class SConnection;

// Makes the server cipher of a suite on a connection.
class SCipherFactory {
 public:
  // A new cipher, owned by the caller.
  virtual SCipher* create(uint32_t suite, SConnection& conn) = 0;
  virtual ~SCipherFactory();
};

}  // namespace rfb
