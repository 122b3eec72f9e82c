// Seeds of the offer address harness: direct and relayed candidates with
// IPv4, IPv6 and names, the list an offer carries, and the shapes a peer
// may get wrong (5-byte address, 17-bit port, missing relay keys).

#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/PeerAddress.h"

std::vector<std::string> fuzzSeeds();

namespace {

using namespace hosted;

std::string bytes(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

plat::MBuf<unsigned char> ip(const char* b, int len) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(b), len);
}

BedPtr encoded(const PeerAddress& a) {
  auto* m = new BedMap;
  BedPtr out(m);
  m->set("rns/transient", makeBed<BedBool>(true));
  a.encode(*m);
  return out;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const PeerAddress v4(ip("\xc0\x00\x02\x07", 4), 5900, "ZRTC2-UDP");
  const PeerAddress v6(ip("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16), 49152, "ZRTC2-UDP");
  const PeerAddress named("viewer.example", 3478, "ZRTC2-UDP");
  const PeerAddress relayed(PeerAddress(ip("\x0a\0\0\x01", 4), 50000, "TURN/UDP"),
                            RelayedPath(OfferAddress(ip("\xc0\x00\x02\x07", 4), 5900),
                                        OfferAddress("turn.example", 3478), "UDP", 1000000));
  auto* list = new BedSeq;
  BedPtr listPtr(list);
  for (const PeerAddress* a : {&v4, &v6, &named, &relayed})
    list->append(encoded(*a));

  auto* bad = new BedMap;
  BedPtr badPtr(bad);
  bad->set("any/ip-address", makeBed<BedOpaque>("\x01\x02\x03\x04\x05", 5));
  bad->set("any/port", makeBed<BedInt>(65536 + 5900));
  bad->set("any/transport", makeBed<BedString>("ZRTC2-UDP"));
  auto* half = new BedMap;
  BedPtr halfPtr(half);
  auto* to = new BedMap;
  half->set("rns/to-address", BedPtr(to));
  to->set("any/ip-address", makeBed<BedOpaque>("\x01\x02\x03", 3));
  bad->set("rns/relayed", halfPtr);

  return {bytes(*encoded(v4)),      bytes(*encoded(v6)), bytes(*encoded(named)),
          bytes(*encoded(relayed)), bytes(*listPtr),     bytes(*badPtr)};
}
