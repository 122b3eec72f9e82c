#pragma once

#include <cstdint>

#include "plat/String.h"

// Numbers and letter case in the calling thread's locale (its setter's, else
// the process locale). Results are UTF-8.

namespace loc {

// With the locale's decimal point and digit grouping; decimals < 0 gives
// printf's default precision.
plat::String formatDecimal(int decimals, double value);
plat::String formatInteger(int32_t value);

// Code point by code point through the C library's case mapping. What the
// locale's encoding cannot hold (above U+00FF for ISO-8859-1, above U+007F
// for other non-UTF-8 locales), before or after mapping, becomes '?'; an
// invalid sequence becomes U+FFFD where it can be held, else '?'. Null stays
// null.
plat::String toLower(const char* text);
plat::String toUpper(const char* text);

}  // namespace loc
