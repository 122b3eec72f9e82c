#pragma once

// The User-Agent text that the server gives its viewers. It is the HTTP
// client's own (http::userAgent), which sits beside svr rather than below
// it: the program installs the source at start-up, before it makes the
// server; without one the text is empty.

#include "plat/String.h"

namespace svr {

void setUserAgentSource(plat::String (*source)());
plat::String userAgent();

}  // namespace svr
