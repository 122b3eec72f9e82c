#include "rfb/secTypes.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loc/Localize.h"
#include "plat/DString.h"
#include "rfb/rfbMessages.h"

namespace rfb {

namespace {

const int kTextsRegistered = registerMessages();

struct SecTypeRow {
  uint32_t number;
  const char* name;
};

const SecTypeRow kSecTypes[] = {
    {1, "None"},       {2, "ZelAuth"},    {5, "RA2_128"},     {13, "RA2r_128"},   {6, "RA2ne_128"},
    {129, "RA2_256"},  {133, "RA2r_256"}, {130, "RA2ne_256"}, {11, "SSO_128"},    {14, "SSOr_128"},
    {12, "SSOne_128"}, {131, "SSO_256"},  {134, "SSOr_256"},  {132, "SSOne_256"}, {7, "SSPI"},
    {8, "SSPIne"},     {9, "Ticket"},     {10, "Ticketne"},   {3, "S3"},          {4, "S3ne"},
    {15, "KvmMgmt"},   {30, "Ard"},
};

struct FamilyRow {
  const char* name;
  uint32_t numbers[6];
};

const FamilyRow kFamilies[] = {
    {"RA2", {13, 133, 5, 129, 0}},  {"RA2r", {13, 133, 0}}, {"RA2ne", {6, 130, 0}},
    {"SSO", {14, 134, 11, 131, 0}}, {"SSOr", {14, 134, 0}}, {"SSOne", {12, 132, 0}},
};

// A signed decimal at the start of text (blanks and a sign allowed), into
// *value; *rest after the digits. False without a digit or beyond 32 bits.
bool readSize(const char* text, long* value, const char** rest) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = v;
  *rest = end;
  return true;
}

void parseItem(const std::string& item, std::vector<uint32_t>& list) {
  if (uint32_t n = secTypeNum(item.c_str())) {
    list.push_back(n);
    return;
  }
  std::string family = item;
  std::string size = "0+";
  if (size_t colon = item.find(':'); colon != std::string::npos) {
    family = item.substr(0, colon);
    size = item.substr(colon + 1);
    if (size.empty()) return;
  }
  long bits = 0;
  const char* rest = nullptr;
  if (!readSize(size.c_str(), &bits, &rest)) return;
  const size_t restLen = strlen(rest);
  const bool upwards = restLen > 0 && rest[restLen - 1] == '+';
  const uint32_t* members = secTypeFamily(family.c_str());
  if (!members) return;
  for (; *members; members++) {
    const int keyBits = secTypeKeyBits(*members);
    if (keyBits == bits || (upwards && keyBits > bits)) list.push_back(*members);
  }
}

}  // namespace

plat::String secTypeName(uint32_t number) {
  for (const SecTypeRow& row : kSecTypes)
    if (row.number == number) return plat::String(row.name);
  return plat::String(plat::DString(plat::kFmt, "[unknown secType %d]", int(number)).str());
}

uint32_t secTypeNum(const char* name) {
  if (!name) return 0;
  for (const SecTypeRow& row : kSecTypes)
    if (strcasecmp(row.name, name) == 0) return row.number;
  return 0;
}

int secTypeKeyBits(uint32_t n) {
  if (n >= 3 && n <= 14) return 128;
  if (n >= 129 && n <= 134) return 256;
  return 0;
}

int secTypeEncryptionBits(uint32_t n) {
  // The "r" types 14 and 134 are even yet encrypted.
  if (n % 2 == 1 || n == 14 || n == 134) return secTypeKeyBits(n);
  return 0;
}

const char* secTypeLevelText(uint32_t number) {
  (void)kTextsRegistered;
  switch (secTypeEncryptionBits(number)) {
    case 128:
      return loc::translate("rfb_security_128_AES", __FILE__, __LINE__);
    case 256:
      return loc::translate("rfb_security_256_AES", __FILE__, __LINE__);
    default:
      return loc::translate("rfb_security_no_encryption", __FILE__, __LINE__);
  }
}

const uint32_t* secTypeFamily(const char* name) {
  if (!name) return nullptr;
  for (const FamilyRow& row : kFamilies)
    if (strcasecmp(row.name, name) == 0) return row.numbers;
  return nullptr;
}

void parseSecTypes(const char* text, std::vector<uint32_t>& list) {
  // Items are kept empty and untrimmed: " None" is no type name.
  const std::string all = text ? text : "";
  size_t start = 0;
  while (true) {
    const size_t comma = all.find(',', start);
    parseItem(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
              list);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

}  // namespace rfb
