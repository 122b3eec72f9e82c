#pragma once

#include "plat/MBuf.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace pubKey {

// A user name paired with one key identifier. Records built here carry one
// identifier; when both are set the SHA-256 one counts. Held through
// plat::SharedPtr so that one record can sit in several lists.
struct UserKeyId {
  plat::String user;  // may be null
  plat::MBuf<unsigned char> sha256Id;
  plat::MBuf<unsigned char> spkiSha1Id;

  // U8 kind, U8 length (1 to 64, else ProtocolError "unexpected hash
  // length"), the bytes, the user name as a U8-length string. An unknown
  // kind is read whole and leaves the record without identifier. Throws the
  // stream's exceptions when bytes are missing; reads the entry at once.
  void read(rdr::InStream& in);
  // Kind 1 when there is a SHA-256 identifier, else kind 2; the user name
  // cut at 255 bytes.
  void write(rdr::OutStream& out) const;
};

// The short text of log lines: base64 of the first 12 bytes of the SHA-256
// identifier and "...", else "SPKI-SHA-1:" with the hex of the first 8
// bytes and "...", else the empty text.
plat::String keyIdText(const UserKeyId& id);

}  // namespace pubKey
