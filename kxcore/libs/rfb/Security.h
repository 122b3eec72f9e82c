#pragma once

#include <cstdint>
#include <span>

#include "plat/String.h"

namespace rfb {

// What secures one connection: a security type (generations 3 and 4) or a
// cipher suite (generations 5 and 6). The implementations belong to the
// security framework.
class Security {
 public:
  virtual ~Security();

  // The security-type (or cipher-suite) number.
  virtual uint32_t number() const = 0;
  virtual bool isEncrypted() const { return encryptionBits() != 0; }
  // Bits of the key that encrypts the connection; 0 without encryption.
  virtual int encryptionBits() const = 0;
  virtual plat::String name() const = 0;
  // The localised level text ("128-bit AES encryption", "no encryption").
  virtual const char* levelText() const = 0;
  // The peer's public key as received in the key exchange; empty by default.
  virtual std::span<const uint8_t> peerKey() const { return {}; }
};

}  // namespace rfb
