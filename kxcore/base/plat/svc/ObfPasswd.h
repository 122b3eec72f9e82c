#pragma once

#include <cstdint>

#include "plat/MBuf.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

// Passwords kept in configuration, and handed between our programs, are
// stored reversibly obfuscated: the password's bytes, zero-padded to whole
// 8-byte blocks (one block for the empty password), each block DES-encrypted
// under the obfuscation key, followed by the four plain bytes "UTF8" when
// the password has a byte of 0x80 or above. This hides a password from a
// casual look; it is not encryption against anyone who has the program.

namespace plat {

// The obfuscation key. Every program of the system must use the same key,
// since each reads what the others wrote; the default is the one the stored
// files were written with. Set it during start-up, before other threads use
// the functions below.
void setObfuscationKey(const uint8_t key[8]);
void getObfuscationKey(uint8_t key[8]);

// Replaces out (wiped first when secure) by the obfuscated form of passwd;
// a null passwd leaves it empty. out is marked secure.
void obfuscatePasswd(MBuf<unsigned char>& out, const char* passwd);
// The password, or null for an empty buffer. The "UTF8" marker is dropped;
// the rest must be whole blocks, else "bad obfuscated password length".
String deobfuscatePasswd(const MBuf<unsigned char>& obfuscated);

// 16-bit big-endian length (at most 512), then the obfuscated bytes.
// "writeObfPasswd: password too long" writes nothing.
void writeObfPasswd(rdr::OutStream& out, const char* passwd);
// Null for a length of 0; "readObfPasswd: password too long" above 512
// reads nothing more.
String readObfPasswd(rdr::InStream& in);

}  // namespace plat
