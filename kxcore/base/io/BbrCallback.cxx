#include "io/BbrCallback.h"

namespace io {

BbrCallback::~BbrCallback() = default;

}  // namespace io
