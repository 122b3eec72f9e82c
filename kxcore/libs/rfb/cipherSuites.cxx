#include "rfb/cipherSuites.h"

#include <strings.h>

#include "loc/Localize.h"
#include "plat/String.h"
#include "rfb/rfbMessages.h"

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

const int kTextsRegistered = registerMessages();

unsigned recordClass(uint32_t id) {
  return id & 7;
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

uint32_t cipherSuiteNum(const char* name) {
  if (!name || !*name) return 0;
  for (const SuiteRow& row : kSuites)
    if (strcasecmp(row.name, name) == 0) return row.id;
  return 0;
}

int cipherSuiteKeyBits(uint32_t suite) {
  switch (recordClass(suite)) {
    case 2:
      return 128;
    case 3:
      return 256;
    default:
      return 0;
  }
}

int cipherSuiteRecordKeyBits(uint32_t suite) {
  switch (recordClass(suite)) {
    case 2:
    case 4:
      return 128;
    case 3:
      return 256;
    default:
      return 0;
  }
}

int cipherSuiteHashBits(uint32_t suite) {
  return recordClass(suite) == 3 ? 512 : 256;
}

bool cipherSuiteUsesPsk(uint32_t suite) {
  return (suite & 0x400) != 0;
}

bool cipherSuiteUsesCurve448(uint32_t suite) {
  return (suite & 0x800) != 0;
}

const char* cipherSuiteLevelText(uint32_t suite) {
  (void)kTextsRegistered;
  switch (recordClass(suite)) {
    case 2:
      return loc::translate("rfb_security_128_AES");
    case 3:
      return loc::translate("rfb_security_256_AES");
    default:
      return loc::translate("rfb_security_no_encryption");
  }
}

plat::String cipherSuiteRecordAlgorithm(uint32_t suite, unsigned level) {
  const unsigned c = recordClass(suite);
  const char* text = "[invalid]";
  if (c == 3) {
    if (level == 1) text = "AES-GCM-256";
  } else if (c & 4) {
    if (c != 4)
      text = "[unknown]";
    else if (level == 1)
      text = "AES-GCM-128";
    else if (level == 2)
      text = "NULL-HMAC-SHA1";
  } else if (c == 1) {
    if (level == 1) text = "NULL";
  } else if (c == 2) {
    if (level == 1) text = "AES-GCM-128";
  } else {
    text = "[unknown]";
  }
  return plat::String(text);
}

}  // namespace rfb
