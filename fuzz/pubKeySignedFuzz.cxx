// Fuzz harness of what a viewer sends for a public-key signature and what a
// signer's key store hands over. The first byte picks the reader:
//   0: a DER ECDSA signature into its wire form; a result, written back as
//      DER, must convert to itself.
//   1: key-identifier entries arriving in pieces (the second byte sets the
//      piece size); an entry of a known kind, written again, must give the
//      bytes it was read from.
//   2: a signature in the wire encoding of the algorithm in the second byte,
//      against fixed keys; none of these inputs may verify.
// Nothing may abort or read out of bounds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "crypto/EcKey.h"
#include "crypto/RsaPublicKey.h"
#include "plat/Exception.h"
#include "plat/SharedPtr.h"
#include "pubKey/SignatureAlgorithm.h"
#include "pubKey/SignedData.h"
#include "pubKey/UserKeyId.h"
#include "pubKey/UserPublicKey.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

const char kRsaKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA5biifyeam4N/NwDkt5Ty\n"
    "4K3a8iUEqOVoyyzK1yYUFzxSJ5dqNyMCo0CRlDVEJI8ShLb2GwxJFELHgT4dhJhF\n"
    "+0P+4ApsBy9zhhIHQQYi6JeY9ujovbxLtBmvCURaCCKrssujtrvxQ1DPIaWXqwlk\n"
    "a2AB8Kc2zXuzqcdAE8/X43si5ZB/4E1qGlA+4iX5G9Bx2TAxCCR6oareQhOzpJdU\n"
    "TCoqtT06ThnuAgnQ+OU7Uc9TGG8GlqdWJ6XA+YTcKDvhnlfkFKTUGz8wtdMg1oK6\n"
    "zdRiUkLza85mF4VH5KBmOdydjdEfaYYQ6nV/Chs7EyC+5VW/swYtfAGBLkM39x4V\n"
    "DwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

std::string derInteger(const unsigned char* v, int n) {
  std::string s(1, '\x02');
  if (n < 0x80) {
    s += char(n);
  } else if (n < 0x100) {
    s += '\x81';
    s += char(n);
  } else {
    s += '\x82';
    s += char(n >> 8);
    s += char(n & 0xff);
  }
  return s + std::string(reinterpret_cast<const char*>(v), size_t(n));
}

std::string derSequence(const std::string& content) {
  std::string s;
  const size_t n = content.size();
  if (n < 0x80) {
    s = std::string("\x30", 1) + char(n);
  } else if (n < 0x100) {
    s = std::string("\x30\x81", 2) + char(n);
  } else {
    s = std::string("\x30\x82", 2) + char(n >> 8) + char(n & 0xff);
  }
  return s + content;
}

void derToWire(const uint8_t* data, size_t size) {
  plat::MBuf<unsigned char> sig(data, int(size));
  try {
    pubKey::ecdsaSignatureFromDer(sig);
  } catch (const plat::Exception&) {
    return;
  }
  if (sig.length() % 2 != 0 || size_t(sig.length()) > 2 * size) abort();
  const int w = sig.length() / 2;
  // Each half keeps a leading zero byte, so the converter drops only that.
  // Beyond what the two-byte DER length form can hold.
  if (2 * (w + 5) > 0xffff) return;
  {
    std::string r(1, '\0'), s(1, '\0');
    r.append(reinterpret_cast<const char*>(sig.data()), size_t(w));
    s.append(reinterpret_cast<const char*>(sig.data() + w), size_t(w));
    const std::string der = derSequence(
        derInteger(reinterpret_cast<const unsigned char*>(r.data()), int(r.size())) +
        derInteger(reinterpret_cast<const unsigned char*>(s.data()), int(s.size())));
    plat::MBuf<unsigned char> back(reinterpret_cast<const unsigned char*>(der.data()),
                                   int(der.size()));
    pubKey::ecdsaSignatureFromDer(back);
    if (back.length() != sig.length() || memcmp(back.data(), sig.data(), size_t(w) * 2) != 0)
      abort();
  }
}

void keyIdEntries(const uint8_t* data, size_t size, size_t piece) {
  fuzz::PieceInStream in(std::string(reinterpret_cast<const char*>(data), size));
  in.feed(piece);
  const char* start = reinterpret_cast<const char*>(data);
  for (int entries = 0; entries < 1000; entries++) {
    in.setCheckpoint();
    const uint64_t from = in.pos();
    pubKey::UserKeyId id;
    try {
      const int kind = in.nUnread() > 0 ? uint8_t(*in.getPtr()) : -1;
      id.read(in);
      if (id.sha256Id.length() > 64 || id.spkiSha1Id.length() > 64) abort();
      if (!id.sha256Id.empty() && !id.spkiSha1Id.empty()) abort();
      // A name is text: an embedded NUL ends it, so such an entry cannot
      // come back byte for byte.
      const char* name = start + from + 3 + uint8_t(start[from + 1]);
      const bool textName = !memchr(name, 0, uint8_t(name[-1]));
      if (kind == 1 || kind == 2) {
        if ((kind == 1 ? id.sha256Id : id.spkiSha1Id).empty()) abort();
        rdr::MemOutStream os;
        id.write(os);
        if (textName && (os.length() != in.pos() - from ||
                         memcmp(os.data(), start + from, os.length()) != 0))
          abort();
      } else if (!id.sha256Id.empty() || !id.spkiSha1Id.empty()) {
        abort();
      }
      (void)pubKey::keyIdText(id);
    } catch (const rdr::BlockException&) {
      if (in.pos() != from) abort();
      if (!in.more()) return;
      in.feed(piece);
    } catch (const plat::ProtocolError&) {
      return;
    }
  }
}

void signature(int algorithm, const uint8_t* data, size_t size) {
  static plat::SharedPtr<crypto::RsaPublicKey> rsa = [] {
    plat::SharedPtr<crypto::RsaPublicKey> k(new crypto::RsaPublicKey);
    k->readPem(kRsaKey);
    return k;
  }();
  static plat::SharedPtr<crypto::EcKey> ec[3] = {
      plat::SharedPtr<crypto::EcKey>(new crypto::EcKey(crypto::EcKey::P256)),
      plat::SharedPtr<crypto::EcKey>(new crypto::EcKey(crypto::EcKey::P384)),
      plat::SharedPtr<crypto::EcKey>(new crypto::EcKey(crypto::EcKey::P521)),
  };
  static bool generated = [] {
    for (auto& k : ec)
      k->generate();
    return true;
  }();
  (void)generated;
  pubKey::UserPublicKey key;
  key.user.assign("fuzz");
  // The key follows the algorithm mostly, the wrong type sometimes.
  if ((algorithm & 0x80) ? (algorithm & 1) : (algorithm % 8) <= 3)
    key.rsaKey = rsa;
  else
    key.ecKey = ec[algorithm % 3];
  const plat::MBuf<unsigned char> binding(data, int(size < 8 ? size : 8));
  const plat::MBuf<unsigned char> signedData = pubKey::makeSignedData(binding, "fuzz");
  rdr::MemInStream in(data, int(size));
  try {
    pubKey::readVerifySignature(algorithm % 8, key, in, signedData);
  } catch (const plat::Exception&) {
    return;
  }
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 65536) return 0;
  switch (data[0] % 3) {
    case 0: derToWire(data + 1, size - 1); break;
    case 1: keyIdEntries(data + 2, size - 2, size_t(data[1] % 16) + 1); break;
    default: signature(data[1], data + 2, size - 2); break;
  }
  return 0;
}
