#include "pubKey/svr/PubkeyVerifier.h"

namespace pubKey {

PubkeyVerifier::~PubkeyVerifier() = default;

}  // namespace pubKey
