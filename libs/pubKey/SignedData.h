#pragma once

#include "plat/MBuf.h"

namespace pubKey {

// The bytes a viewer signs: D = "RfbPubkeyAuth", binding, user name (no
// terminator), XORed with HKDF-SHA-256 (salt "RfbPubkeyAuth", the binding
// as keying material, no info) of D's length. The binding ties the
// signature to the connection, the name to the account. Marked secure.
plat::MBuf<unsigned char> makeSignedData(const plat::MBuf<unsigned char>& binding,
                                         const char* userName);

// A DER length at *pos (one byte below 0x80, 0x81 and one byte, 0x82 and two
// bytes), moving *pos past it. Another first byte raises Exception
// "unexpected ASN.1 data"; running out raises Exception "Bad ASN.1".
int readDerLength(const unsigned char* data, int length, int* pos);

// A DER ECDSA-Sig-Value (SEQUENCE of INTEGER r, s) replaced in place by r
// and s, each left-padded to the wider of the two: the wire form without
// its U16 length. Malformed input raises Exception "Bad ASN.1" (or
// "unexpected ASN.1 data" for an unsupported length form).
void ecdsaSignatureFromDer(plat::MBuf<unsigned char>& signature);

}  // namespace pubKey
