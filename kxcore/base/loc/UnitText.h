#pragma once

#include <cstdint>

#include "plat/String.h"

// Periods, byte sizes and byte rates in words of the current language and
// numbers of the current locale.

namespace loc {

// Days above 172799 seconds, hours above 7199, seconds below 120, else
// minutes; whole numbers, truncated.
void periodText(plat::String& out, int32_t seconds);
// One decimal below 10 units (1.5 KB), none above; whole bytes below 1 KiB.
void byteSizeText(plat::String& out, uint64_t bytes);
// Whole GB/s, MB/s, KB/s or bytes/s.
void byteRateText(plat::String& out, uint64_t bytesPerSecond);

}  // namespace loc
