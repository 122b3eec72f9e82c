#pragma once

#include "plat/MBuf.h"
#include "plat/StrSet.h"

namespace crypto {

// Adds "myPsk=", "peerPsk=" and (when peerRsaHash is not empty)
// "peerRsaHash=" entries, values in lower-case hex.
void writePskParams(plat::StrSet& params, const plat::MBuf<unsigned char>& myPsk,
                    const plat::MBuf<unsigned char>& peerPsk,
                    const plat::MBuf<unsigned char>& peerRsaHash);

// The entries' prefixes: a connection drops the entries so named once its
// security layer holds the keys.
extern const char* const kPskParamPrefixes[3];

// Reads them back. The "peerRsaHash=" entry must be present exactly when
// peerRsaHash is given; otherwise, or when an own or peer key is missing,
// raises "PSK not available for connection". Outputs are filled only when
// everything is present.
void readPskParams(const plat::StrSet& params, plat::MBuf<unsigned char>& myPsk,
                   plat::MBuf<unsigned char>& peerPsk, plat::MBuf<unsigned char>* peerRsaHash);

}  // namespace crypto
