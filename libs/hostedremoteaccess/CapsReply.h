#pragma once

// What a cloud API request reads from the head of a reply: the clock skew
// of its Date, the wait a Retry-After asks for, where a redirect goes and
// the cursor of the next page in a Link. Every function takes outside
// input and never raises, except where it says so.

#include <cstdint>

#include "plat/String.h"

namespace hostedremoteaccess {

// System-time units (100 ns) per second.
inline constexpr int64_t kUnitsPerSecond = 10000000;

// now rounded down to whole seconds minus the time of date; 0 when date is
// null or no HTTP date.
int64_t clockSkewOf(const char* date, int64_t now);

// -1 without a header; a decimal integer gives seconds x 1000 (2147483647
// from 2147484 s on); an HTTP date plus skew is the wanted local time, the
// wait till then rounded up to a millisecond (0 when passed, at most
// 2147483647); anything else -1.
int retryAfterMs(const char* text, int64_t skew, int64_t now);

// The value of the query parameter name of the Link header's first URL
// when the rest of the header names the relation next; null otherwise.
plat::String nextPageParamOf(const char* link, const char* name);

// Where a redirect from the node baseUrl goes: location itself when it has
// a scheme, else baseUrl followed by it. Raises plat::Exception when the
// location does not parse.
plat::String redirectTarget(const char* baseUrl, const char* location);

// Scheme, host (without regard to case) and port (443 for https and 80 for
// http when none is given) are the same. Raises when either does not parse.
bool sameOrigin(const char* a, const char* b);

}  // namespace hostedremoteaccess
