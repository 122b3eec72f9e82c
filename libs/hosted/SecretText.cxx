#include "hosted/SecretText.h"

namespace hosted {

plat::String secretText(int length) {
  return plat::String::adopt(plat::strFormat("<secret, %d bytes>", length < 0 ? 0 : length));
}

}  // namespace hosted
