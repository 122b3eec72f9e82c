#pragma once

#include <stddef.h>

namespace os {

// Fills buf with size bytes of system entropy (at most 256 per call):
// getrandom, or /dev/urandom (else /dev/random) on a kernel without it.
// Raises "/dev/random not supported", "open(%s)", "read(random)" or
// "no bytes from read(random)". Thread-safe.
void getEntropy(void* buf, size_t size);

}  // namespace os
