#pragma once

#include <cstdint>
#include <memory>

namespace rfb {

class SCipher;
class SConnection;

// Makes the server cipher of a suite on a connection.
class SCipherFactory {
 public:
  // A new cipher of the suite on conn.
  virtual std::unique_ptr<SCipher> create(uint32_t suite, SConnection& conn) = 0;
  virtual ~SCipherFactory();
};

}  // namespace rfb
