#include "rfb/SProtoFactory.h"

namespace rfb {

SProtoFactory::~SProtoFactory() = default;

}  // namespace rfb
