#include "rfbext/SMonitorSelectRequest.h"

namespace rfbext {

SMonitorSelectRequest::~SMonitorSelectRequest() = default;

}  // namespace rfbext
