#pragma once

#include "plat/MBuf.h"

namespace crypto {

// "P2a" password records: "P2a", rounds (u32 big-endian), 16-byte salt and
// PBKDF2-HMAC-SHA-512 of the UTF-8 password, 87 bytes in all.
constexpr int kPasswordHashLength = 87;
constexpr int kPasswordHashMaxRounds = 20000000;

// rounds below 1 selects PasswordHashRounds; larger values are cut to
// kPasswordHashMaxRounds. A null password gives an empty buffer.
plat::MBuf<unsigned char> hashPassword(const char* password, int rounds = 0);

// False for a null password or a malformed record; never throws for the record.
bool checkPasswordHash(const char* password, int recordLength, const unsigned char* record);

bool isPasswordHash(int length, const unsigned char* data);

// The rounds a new record gets for the requested number.
int passwordHashRounds(int requested);

}  // namespace crypto
