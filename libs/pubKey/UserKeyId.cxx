/*
 * Reads and writes a user name with one key identifier, and shortens the identifier for display.
 * The wire form is a kind byte, a length byte, the identifier and the name. The kind selects which
 * of two fields receives the bytes; if both are set, writing and display use the SHA-256 one.
 */
#include "pubKey/UserKeyId.h"

#include <algorithm>
#include <memory>
#include <string>

#include "plat/Base64.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "pubKey/KeyId.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace pubKey {

void UserKeyId::read(rdr::InStream& in) {
  const int kind = in.readU8();
  const int length = in.readU8();
  // The upper bound is the size of tmp below.
  if (length < 1 || length > 64) throw plat::ProtocolError("unexpected hash length");
  unsigned char tmp[64];
  // Copied before the name is read: a refill may move the stream's buffer.
  plat::MBuf<unsigned char> bytes(static_cast<const unsigned char*>(in.readBytes(tmp, length)),
                                  length);
  plat::String name = in.readString8();
  // Members change only after every read has succeeded, so an exception from the stream leaves the
  // old values. An unknown kind leaves both identifiers empty but still sets the name.
  sha256Id.clear();
  spkiSha1Id.clear();
  if (kind == kSha256KeyId)
    sha256Id = std::move(bytes);
  else if (kind == kSpkiSha1KeyId)
    spkiSha1Id = std::move(bytes);
  user = std::move(name);
}

void UserKeyId::write(rdr::OutStream& out) const {
  const bool sha256 = !sha256Id.empty();
  const plat::MBuf<unsigned char>& id = sha256 ? sha256Id : spkiSha1Id;
  // Identifiers are digests, or at most 64 bytes as read.
  PLAT_ASSERT(id.length() <= 255);
  out.writeU8(sha256 ? kSha256KeyId : kSpkiSha1KeyId);
  out.writeU8(uint8_t(id.length()));
  out.writeBytes(id.data(), id.length());
  out.writeString8(user.str());
}

plat::String keyIdText(const UserKeyId& id) {
  if (!id.sha256Id.empty()) {
    // Twelve bytes make 16 base64 characters without padding.
    std::unique_ptr<char[]> b64(plat::base64Encode(std::min(12, id.sha256Id.length()),
                                                   id.sha256Id.data()));
    return plat::String((std::string(b64.get()) + "...").c_str());
  }
  if (!id.spkiSha1Id.empty()) {
    // Eight bytes make 16 hex digits.
    std::unique_ptr<char[]> hex(plat::binToHex(std::min(8, id.spkiSha1Id.length()),
                                               id.spkiSha1Id.data()));
    return plat::String(("SPKI-SHA-1:" + std::string(hex.get()) + "...").c_str());
  }
  return plat::String("");
}

}  // namespace pubKey
