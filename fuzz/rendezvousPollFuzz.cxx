// Fuzz harness of the Rendezvous poll reply: each input is a body for the
// reply reader, with and without a refresh owner, then what the offer
// records read of its actions (principals, correlation identifiers, the
// viewer's offer and its addresses, the peer-user attributes and the flags
// and name a connection gets from them). Nothing may abort; the poll time
// used always lies between 1 s and the maximum; a "user=" flag comes only
// with a name or address, and a guest by code is never "requiresAuth".

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/HostedRendezvous.h"
#include "hosted/PeerAddress.h"
#include "hosted/PeerUser.h"
#include "plat/Exception.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// What the records read; any failure is the reader's to raise.
void readConnect(const hosted::BedPtr& action, bool peerToPeer) {
  try {
    const hosted::BedMap& m = action->asMap();
    (void)m.get("rns/from-principal-name").asString().value();
    if (m.find("rns/correlation-id") != m.end()) (void)m.get("rns/correlation-id").asInt().value();
    try {
      hosted::PeerUser user(m);
      require(!user.text.isNull());
      const std::vector<std::string> flags = hosted::HostedRendezvous::Connector::flagsFor(&user);
      const bool named = !user.userName.isNull() || !user.email.isNull();
      require(flags.size() == (user.conditions.contains("parlo") ? 3u : 1u) + (named ? 1u : 0u));
      require((flags[0] == "requiresAuth") != user.conditions.contains("parlo"));
      plat::String shown =
          hosted::HostedRendezvous::Connector::displayNameFor(&user, "192.0.2.1:9", "relay");
      require(shown.isNull() != named);
    } catch (const plat::Exception&) {
    }
    if (peerToPeer) {
      const hosted::BedMap& offer = m.get("rns/offer").asMap();
      for (const hosted::BedPtr& a : offer.getSeq("rns/peer-addresses")) {
        try {
          (void)hosted::PeerAddress::decode(*a);
        } catch (const plat::Exception&) {
        }
      }
    } else {
      (void)m.get("rly/channel-end-address").asMap();
      if (m.find("any/application-data") != m.end()) {
        const hosted::BedOpaque& data = m.get("any/application-data").asOpaque();
        hosted::BedDecoder d(data.data(), data.length());
        hosted::BedPtr relayData = hosted::decodeBedBody(d, nullptr, true);
        const hosted::BedMap& r = relayData->asMap();
        if (r.find("any/peer-to-peer-secret-hash") != r.end())
          (void)r.get("any/peer-to-peer-secret-hash").asOpaque().value();
      }
    }
  } catch (const plat::Exception&) {
  }
}

void readComplete(const hosted::BedPtr& action) {
  if (!action) return;
  try {
    const hosted::BedMap& m = action->asMap();
    (void)m.get("rns/complete-correlation-id").asInt().value();
    if (m.find("rns/turn-offer") != m.end()) {
      const hosted::BedMap& turn = m.get("rns/turn-offer").asMap();
      if (turn.find("stn/transfer-bandwidth") != turn.end())
        (void)turn.get("stn/transfer-bandwidth").asInt().value();
    }
  } catch (const plat::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hosted::BedPtr value;
  try {
    hosted::BedDecoder d(data, int(size));
    value = hosted::decodeBedBody(d, hosted::kBedMediaType, true);
  } catch (const plat::Exception&) {
    return 0;
  }
  for (bool refresh : {false, true}) {
    hosted::RendezvousPollReply reply;
    try {
      reply = hosted::readRendezvousPollReply(value->asMap(), refresh, 240);
    } catch (const plat::Exception&) {
      continue;
    }
    require(reply.pollTimeSecs >= 1 && reply.pollTimeSecs <= 240);
    require(refresh || !reply.refresh);
    size_t actions = reply.peerToPeerConnects.size() + reply.dataRelayConnects.size() +
                     bool(reply.completeOffer) + bool(reply.completeDataRelayOffer) +
                     bool(reply.refresh);
    require((actions == 0) == reply.types.empty());
    for (const hosted::BedPtr& a : reply.peerToPeerConnects) readConnect(a, true);
    for (const hosted::BedPtr& a : reply.dataRelayConnects) readConnect(a, false);
    readComplete(reply.completeOffer);
    readComplete(reply.completeDataRelayOffer);
  }
  return 0;
}
