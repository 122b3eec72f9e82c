#include "rfb/SecVerifier.h"

namespace rfb {

SecVerifier::~SecVerifier() = default;

}  // namespace rfb
