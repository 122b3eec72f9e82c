#include "rfb/cipherSuites.h"

namespace rfb {

namespace {

struct SuiteRow {
  uint32_t id;
  const char* name;
  const char* algorithms;
};

// Lookups scan in this order.
const SuiteRow kSuites[] = {
    {0x0101, "SignOnly", "RSA-PSS, SHA-256, NULL encryption"},
    {0x0202, "RA4_128", "RSA-OAEP, ECDHE-Curve25519, SHA-256, AES-GCM-128"},
    {0x0303, "RA4_256", "RSA-OAEP, ECDHE-Curve25519, SHA-512, AES-GCM-256"},
    {0x0B03, "RA4b_256", "RSA-OAEP, ECDHE-Curve448, SHA-512, AES-GCM-256"},
    {0x0204, "RA4ne_128", "RSA-OAEP, ECDHE-Curve25519, SHA-256, AES-GCM-128/NULL-HMAC-SHA1"},
    {0x0402, "RA4-PSK-Only_128", "ECDHE-Curve25519, PSK, SHA-256, AES-GCM-128"},
    {0x0403, "RA4-PSK-Only_256", "ECDHE-Curve25519, PSK, SHA-512, AES-GCM-256"},
    {0x0C03, "RA4b-PSK-Only_256", "ECDHE-Curve448, PSK, SHA-512, AES-GCM-256"},
    {0x0602, "RA4-PSK_128", "RSA-OAEP, ECDHE-Curve25519, PSK, SHA-256, AES-GCM-128"},
    {0x0703, "RA4-PSK_256", "RSA-OAEP, ECDHE-Curve25519, PSK, SHA-512, AES-GCM-256"},
    {0x0F03, "RA4b-PSK_256", "RSA-OAEP, ECDHE-Curve448, PSK, SHA-512, AES-GCM-256"},
    {0x0001, "Null", "NULL key exchange, NULL encryption"},
};

const SuiteRow* findSuite(uint32_t id) {
  for (const SuiteRow& row : kSuites)
    if (row.id == id) return &row;
  return nullptr;
}

plat::String unknownSuite(uint32_t id) {
  return plat::String::adopt(plat::strFormat("[unknown cipherSuite 0x%04x]", unsigned(id)));
}

}  // namespace

plat::String cipherSuiteName(uint32_t suite) {
  const SuiteRow* row = findSuite(suite);
  return row ? plat::String(row->name) : unknownSuite(suite);
}

plat::String cipherSuiteAlgorithms(uint32_t suite) {
  const SuiteRow* row = findSuite(suite);
  return row ? plat::String(row->algorithms) : unknownSuite(suite);
}

}  // namespace rfb
