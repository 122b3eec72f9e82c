#pragma once

#include <stddef.h>

namespace os::impl {

// The fallback of getEntropy: reads size bytes from the device at primary,
// or at secondary when primary does not exist.
void readEntropyDevice(void* buf, size_t size, const char* primary, const char* secondary);

}  // namespace os::impl
