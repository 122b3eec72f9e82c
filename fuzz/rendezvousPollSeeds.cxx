// Seeds of the Rendezvous poll reply harness: a reply with every kind of
// action (a viewer's offer with addresses, peer-user attributes, a TURN
// offer, relay application data), an empty one, and replies the reader
// refuses (a repeated complete action, an out-of-range poll time).

#include <string>
#include <vector>

#include "hosted/Bed.h"

// Builds action maps, wraps them in reply bodies and encodes those to bytes, which the harness
// decodes whole, with no leading mode byte. The maps are shared pointers, so one action can stand
// in several replies, or twice in one. Encoding happens inside reply, so an action must be filled
// before it is passed there.
std::vector<std::string> fuzzSeeds();

namespace {

using namespace hosted;

std::string bytes(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

plat::SharedPtr<BedMap> map() { return plat::SharedPtr<BedMap>(new BedMap); }

plat::SharedPtr<BedMap> action(const char* type) {
  auto m = map();
  m->set("/type", makeBed<BedString>(type));
  return m;
}

// With a name and the "parlo" condition both read, the harness expects 3 + 1 = 4 flags, the first
// of them not "requiresAuth".
BedPtr attributes() {
  auto user = map();
  user->set("/type", makeBed<BedString>("connection-broker/common/user-data"));
  user->set("cnn/principal-display-name", makeBed<BedString>("Viewer"));
  user->set("cnn/user-email", makeBed<BedString>("v@example.com"));
  user->set("cnn/user-name", makeBed<BedString>("viewer"));
  user->set("cnn/user-anonymous", makeBed<BedBool>(false));
  auto conditions = map();
  conditions->set("/type", makeBed<BedString>("security/principal/conditions"));
  plat::SharedPtr<BedSeq> list(new BedSeq);
  list->append(makeBed<BedString>("parlo"));
  conditions->set("scy/conditions", list);
  plat::SharedPtr<BedSeq> all(new BedSeq);
  all->append(user);
  all->append(conditions);
  return all;
}

// An empty list still writes "rns/actions", as an empty sequence. The 64-bit poll lets a seed
// carry a time beyond 32 bits.
std::string reply(const std::vector<BedPtr>& actions, int64_t poll) {
  BedMap m;
  plat::SharedPtr<BedSeq> seq(new BedSeq);
  for (const BedPtr& a : actions) seq->append(a);
  m.set("rns/actions", seq);
  m.set("rns/poll-timeout-secs", makeBed<BedInt>(poll));
  return bytes(m);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  auto complete = action("rendezvous/peer/complete-offer-action");
  complete->set("rns/complete-correlation-id", makeBed<BedInt>(77));
  auto turn = map();
  turn->set("stn/transfer-bandwidth", makeBed<BedInt>(1000000));
  complete->set("rns/turn-offer", turn);

  auto connect = action("rendezvous/peer/peer-to-peer-connect-action");
  connect->set("rns/from-principal-name", makeBed<BedString>("viewer-principal"));
  connect->set("rns/correlation-id", makeBed<BedInt>(5));
  auto offer = map();
  plat::SharedPtr<BedSeq> addresses(new BedSeq);
  auto address = map();
  // The length is explicit because the address holds zero bytes, where a C string would end.
  address->set("any/ip-address", makeBed<BedOpaque>("\x7f\x00\x00\x01", 4));
  address->set("any/port", makeBed<BedInt>(40000));
  address->set("any/transport", makeBed<BedString>("ZRTC2-UDP"));
  addresses->append(address);
  offer->set("rns/peer-addresses", addresses);
  offer->set("rns/shared-secret", makeBed<BedOpaque>("0123456789abcdef", 16));
  connect->set("rns/offer", offer);
  connect->set("any/attributes", attributes());

  auto relayComplete = action("rendezvous/peer/complete-data-relay-offer-action");
  relayComplete->set("rns/complete-correlation-id", makeBed<BedInt>(78));
  auto relay = action("data-relay/channel/data-relay-connect-action");
  relay->set("rns/from-principal-name", makeBed<BedString>("viewer-principal"));
  relay->set("rns/correlation-id", makeBed<BedInt>(6));
  // An empty map is enough: the harness only asks that this value be a map.
  relay->set("rly/channel-end-address", map());
  BedMap appData;
  appData.set("any/peer-to-peer-secret-hash", makeBed<BedOpaque>("hash-bytes", 10));
  // The relay data is a map encoded on its own and carried as opaque bytes, so the harness has to
  // run its decoder a second time to reach the hash.
  plat::MBuf<unsigned char> encoded = encodeBed(appData);
  relay->set("any/application-data", makeBed<BedOpaque>(encoded.data(), encoded.length()));
  relay->set("any/attributes", attributes());

  // The harness reads every body with and without a refresh owner, and requires that this action
  // not come back without one.
  auto refresh = action("rendezvous/peer/refresh-rendezvous-action");
  refresh->set("any/application-data", makeBed<BedOpaque>("abc", 3));

  // The harness passes 240 as the maximum, so 30 is inside the range, 240 on its edge, 0 just
  // below the minimum of 1 and 1 << 32 far above. The last would become 0 if cut to 32 bits, and
  // needs the cast before the shift.
  return {reply({complete, connect, relayComplete, relay, refresh}, 30),
          reply({}, 240),
          reply({complete, complete}, 30),
          reply({connect}, 0),
          reply({relay}, int64_t(1) << 32)};
}
