#include "rfbext/SMonitorSelectResponse.h"

namespace rfbext {

SMonitorSelectResponse::~SMonitorSelectResponse() = default;

}  // namespace rfbext
