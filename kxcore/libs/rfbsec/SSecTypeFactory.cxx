#include "rfbsec/SSecTypeFactory.h"

namespace rfbsec {

SSecTypeFactory::~SSecTypeFactory() = default;

bool SSecTypeFactory::isAvailable(uint32_t, const io::IoFlags&) {
  return true;
}

}  // namespace rfbsec
