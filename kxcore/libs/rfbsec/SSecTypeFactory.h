#pragma once

#include <cstdint>

#include "io/Io.h"
#include "rfb/SSecTypeFactory.h"

namespace rfbsec {

// A factory of security types that may decline a number on a connection.
class SSecTypeFactory : public rfb::SSecTypeFactory {
 public:
  using rfb::SSecTypeFactory::SSecTypeFactory;
  ~SSecTypeFactory() override;

  // Asked before the type is offered or created; default true.
  virtual bool isAvailable(uint32_t number, const io::IoFlags& properties);
};

}  // namespace rfbsec
