#include "rfb/SecVerifierCallback.h"

namespace rfb {

SecVerifierCallback::~SecVerifierCallback() = default;

}  // namespace rfb
