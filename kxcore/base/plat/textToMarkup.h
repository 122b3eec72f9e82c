#pragma once

#include "plat/DString.h"

namespace plat {

// Appends text to out as XML character data: repaired to well-formed UTF-8
// first (each bad sequence becomes U+FFFD), then '&', '<', '>', '"' and '\''
// written as "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;". A null text
// appends nothing.
void textToMarkup(DString& out, const char* text);

}  // namespace plat
