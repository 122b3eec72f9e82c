// Fuzz harness: the viewer's messages 2 and 4 of the RA4 key exchange, read
// by the server role of the exchange.
//
// Byte 0 picks the suite (bits 0-2 modulo 5: RA4_128, RA4_256, RA4b_256,
// RA4ne_128, RA4-PSK_128) and, in bits 3-5, the size of the pieces the
// messages arrive in (each piece a new attempt from the checkpoint, as a
// protocol step runs). Bytes 1-2 are the length of message 2, which follows;
// the rest is message 4. The keys are fixed for the process: a 2048-bit
// server key and a 2048-bit viewer key. Nothing may stop the process: bad
// input ends in an exception.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "TestServerConn.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/SMsgWriterV4.h"
#include "rfbsec/CipherRA4.h"

namespace {

crypto::RsaPrivateKey* makeKey() {
  plat::Configuration::global()->setParam("RsaModulusBits", "2048", plat::kPriorityPreference);
  struct Ready : crypto::RsaPrivateKeyReady {
    void keyReady(crypto::RsaPrivateKey&) override {}
  } ready;
  auto* key = new crypto::RsaPrivateKey;
  key->generate(&ready, false);
  return key;
}

struct Keys : crypto::RsaPrivateKeyGetter {
  void getPrivateKey(crypto::RsaPrivateKeyReady* w) override { w->keyReady(ra4FuzzServerKey()); }
  void cancel(crypto::RsaPrivateKeyReady*) override {}
  static crypto::RsaPrivateKey& ra4FuzzServerKey();
};

// What the server's messages go to.
struct Rig {
  rfbtest::TestServerConn conn{nullptr};
  rdr::MemOutStream out;
  rfb::SMsgWriterV4 writer{&conn, &out};
  Keys keys;
};

// One message in pieces until the exchange takes it; false when it never
// does or refuses it.
bool feed(rfbsec::CipherRA4& ex, Rig& rig, const std::string& msg, size_t piece) {
  fuzz::PieceInStream in(msg);
  for (;;) {
    in.feed(piece);
    try {
      if (ex.processMessage(&rig.writer, in)) return true;
    } catch (plat::Exception&) {
      return false;
    }
    if (!in.more()) return false;
  }
}

}  // namespace

crypto::RsaPrivateKey& Keys::ra4FuzzServerKey() {
  static crypto::RsaPrivateKey* key = makeKey();
  return *key;
}

// For the seeds.
crypto::RsaPrivateKey& ra4FuzzServerKey() {
  return Keys::ra4FuzzServerKey();
}

crypto::RsaPrivateKey& ra4FuzzViewerKey() {
  static crypto::RsaPrivateKey* key = makeKey();
  return *key;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static Rig* rig = new Rig;  // the connection lives for the process
  const uint32_t suites[] = {0x0202, 0x0303, 0x0B03, 0x0204, 0x0602};
  const uint32_t suite = suites[(data[0] & 7) % 5];
  const size_t piece = size_t(1) << (data[0] >> 3 & 7);
  size_t len2 = size_t(data[1]) << 8 | data[2];
  if (len2 > size - 3) len2 = size - 3;
  const std::string m2(reinterpret_cast<const char*>(data + 3), len2);
  const std::string m4(reinterpret_cast<const char*>(data + 3 + len2), size - 3 - len2);
  rig->out.reset();
  rfbsec::CipherRA4 ex(suite, rig->conn, &rig->keys, true);
  try {
    ex.start(&rig->writer);
  } catch (plat::Exception&) {
    return 0;
  }
  if (!feed(ex, *rig, m2, piece) || ex.isFinished()) return 0;
  if (!feed(ex, *rig, m4, piece) || !ex.isFinished()) return 0;
  plat::MBuf<uint8_t> premaster;
  ex.premaster(premaster);
  ex.takeTranscript();
  rdr::MemOutStream state;
  ex.serialize(state);
  return 0;
}
