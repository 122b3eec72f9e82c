#pragma once

// How every hosted dump shows a secret (a key, a token, a password): by its
// length only, so that a log with dumps switched on holds no secret.

#include "plat/String.h"

namespace hosted {

// "<secret, %d bytes>".
plat::String secretText(int length);

}  // namespace hosted
