#pragma once

#include <cstdint>
#include <vector>

#include "io/Io.h"
#include "plat/String.h"

namespace rfb {

class SProto;
class SSecType;

// Decides which security types a connection of generation 3 or 4 is
// offered and creates the one the viewer chose. The server core owns one;
// the security framework implements it.
class SSecTypeFactoryMgr {
 public:
  virtual ~SSecTypeFactoryMgr();

  // Fills types with the security types offered on a connection with these
  // Io properties, in order of preference, and texts with what the
  // authentication methods are told about them.
  virtual void getSecTypes(const io::IoFlags& properties, std::vector<uint32_t>& types,
                           std::vector<plat::String>& texts) = 0;
  // A new security type (owned by the caller) for number on owner; null
  // when the number is unknown.
  virtual SSecType* create(uint32_t number, SProto* owner) = 0;
};

}  // namespace rfb
