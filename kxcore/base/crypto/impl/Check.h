#pragma once

#include "plat/Exception.h"

// An mbedtls call that cannot fail on the arguments our own code passes.
#define CRYPTO_CHECK_RET(call) \
  do {                         \
    int ret_ = (call);         \
    PLAT_ASSERT(ret_ == 0);    \
  } while (0)
