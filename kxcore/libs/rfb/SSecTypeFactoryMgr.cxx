#include "rfb/SSecTypeFactoryMgr.h"

namespace rfb {

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() = default;

}  // namespace rfb
