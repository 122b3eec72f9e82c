#pragma once

#include <cstdint>
#include <vector>

#include "plat/String.h"

// The RFB security types of generations 3 and 4: the table joining their
// wire numbers to their names, the key size, encryption strength and level
// text that follow from a number, the named families, and the parser of
// security-type lists ("RA2:128+,None").

namespace rfb {

// The name of the type, or "[unknown secType %d]".
plat::String secTypeName(uint32_t number);
// The number of the type whose name equals name ignoring ASCII case; 0 when
// none does (0 is no security type).
uint32_t secTypeNum(const char* name);
int secTypeKeyBits(uint32_t number);
// Strength of the encryption left on the connection after the security
// phase: 0 for the types without encryption.
int secTypeEncryptionBits(uint32_t number);
// The localised level text ("128-bit AES encryption", "no encryption").
const char* secTypeLevelText(uint32_t number);
// The family's numbers in preference order, ending with 0; null for a name
// that is no family (ASCII case ignored).
const uint32_t* secTypeFamily(const char* name);
// Appends the types named by text (type names, families, "family:bits" and
// "family:bits+", separated by ','). Items that name nothing are dropped;
// never fails.
void parseSecTypes(const char* text, std::vector<uint32_t>& list);

}  // namespace rfb
