// Seeds of the STUN and TURN reply harness: good replies with an address
// or a name, and near misses (short address, port as text, no key).

#include <cstdint>
#include <string>
#include <vector>

#include "hosted/Bed.h"

// Each seed is one selector byte followed by an encoded BED map, which is how the reply harness
// splits its input. A shared helper fills in the server's port, name and address, and the STUN and
// TURN builders add their credentials and wrap the result in the reply's outer map. Flags and the
// address length turn a good reply into a near miss.
std::vector<std::string> fuzzSeeds();

namespace {

using hosted::BedInt;
using hosted::BedMap;
using hosted::BedOpaque;
using hosted::BedString;
using hosted::makeBed;

std::string encoded(char kind, const BedMap& m) {
  plat::MBuf<unsigned char> b = hosted::encodeBed(m);
  // The length is passed because encoded bytes may include zeros, which would end a C string
  // early.
  return kind + std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

hosted::BedPtr server(int addressLength, bool named, bool portAsText) {
  auto m = makeBed<BedMap>();
  BedMap& p = m->asMap();
  if (portAsText)
    p.set("any/port", makeBed<BedString>("3478"));
  else
    p.set("any/port", makeBed<BedInt>(3478));
  if (named) p.set("any/dns-name", makeBed<BedString>("turn.zel.invalid"));
  // The array is 16 bytes long so that each length used here, 4 to 16, stays inside it. Length 5
  // gives 127, 0, 0, 1, 0, which is neither an IPv4 nor an IPv6 address.
  const unsigned char address[16] = {127, 0, 0, 1};
  p.set("any/ip-address", makeBed<BedOpaque>(address, addressLength));
  return m;
}

std::string stun(int addressLength, bool named, bool portAsText) {
  hosted::BedPtr params = server(addressLength, named, portAsText);
  params->asMap().set("any/valid-for-secs", makeBed<BedInt>(3600));
  params->asMap().set("stn/att-username", makeBed<BedString>("user"));
  params->asMap().set("stn/password", makeBed<BedString>("password"));
  auto status = makeBed<BedMap>();
  status->asMap().set("stn/stun-params", params);
  BedMap reply;
  reply.set("dsy/service-uri", makeBed<BedString>("https://127.0.0.1/stun"));
  reply.set("dsy/status", status);
  // The harness tests bit 0 of this byte: 0 selects the STUN reader, and the 1 that turn()
  // prepends selects the TURN one.
  return encoded('\x00', reply);
}

std::string turn(int addressLength, bool named, bool portAsText, bool bandwidth) {
  hosted::BedPtr params = server(addressLength, named, portAsText);
  params->asMap().set("stn/att-access-token", makeBed<BedOpaque>("token", 5));
  params->asMap().set("stn/att-username", makeBed<BedString>("user:1"));
  params->asMap().set("stn/mac-key", makeBed<BedOpaque>("0123456789abcdef0123", 20));
  BedMap reply;
  reply.set("rns/turn-params", params);
  if (bandwidth) reply.set("stn/transfer-bandwidth", makeBed<BedInt>(125000));
  return encoded('\x01', reply);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {stun(4, false, false),        stun(16, false, false),       stun(4, true, false),
          stun(5, false, false),        stun(4, false, true),         turn(4, false, false, true),
          turn(16, false, false, false), turn(4, true, false, false), turn(6, false, false, true),
          turn(4, false, true, false)};
}
