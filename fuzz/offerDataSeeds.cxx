// Seeds of the offer data harness: region replies, viewer application data
// with and without the authentication texts, and the shapes a peer may get
// wrong (short or empty key, SHA-1 sized hash, texts for bytes).

#include <string>
#include <vector>

#include "hosted/Bed.h"

std::vector<std::string> fuzzSeeds();

namespace {

using namespace hosted;

std::string bytes(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

std::string viewer(int pskLen, int hashLen, bool texts) {
  BedMap m;
  std::string psk(size_t(pskLen), 'k'), hash(size_t(hashLen), 'h');
  m.set("any/rfb-psk", makeBed<BedOpaque>(psk.data(), pskLen));
  m.set("any/rfb-rsa-sha256", makeBed<BedOpaque>(hash.data(), hashLen));
  if (texts) {
    m.set("authParam", makeBed<BedString>("team=7"));
    m.set("authSysName", makeBed<BedString>("sso"));
  }
  return bytes(m);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  BedMap region;
  region.set("any/name", makeBed<BedString>("eu-west"));
  BedMap wrongKind;
  wrongKind.set("any/name", makeBed<BedInt>(3));
  wrongKind.set("any/rfb-psk", makeBed<BedString>("not bytes"));
  return {bytes(region),         bytes(wrongKind),     viewer(16, 32, false),
          viewer(16, 32, true),  viewer(0, 32, false), viewer(15, 32, true),
          viewer(16, 20, false), viewer(16, 0, false), bytes(BedString("eu-west"))};
}
