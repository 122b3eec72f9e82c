// Fuzz harness of what the cloud's STUN and TURN services reply: the first
// byte picks a Discovery reply for the STUN details or a TURN reservation
// reply, the rest is its BED body. Nothing may abort or read out of
// bounds; a reply that reads has a usable port, and a server address of 4
// or 16 bytes or a name.

#include <cstdint>
#include <cstdlib>

#include "hosted/Bed.h"
#include "hosted/native/HostedStun.h"
#include "hosted/native/HostedTurn.h"
#include "plat/Exception.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

void checkAddress(const io::IpInfo& address, int port, bool named, bool mayBeEmpty) {
  require(port >= 1 && port <= 65535);
  if (named) return;
  if (address.empty()) {
    require(mayBeEmpty);
    return;
  }
  require(address.getBinAddr().size() == 4 || address.getBinAddr().size() == 16);
  require(address.getPort() == port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool turn = data[0] & 1;
  hosted::BedPtr reply;
  try {
    hosted::BedDecoder decoder(data + 1, int(size - 1));
    reply = hosted::decodeBedBody(decoder, hosted::kBedMediaType, true);
  } catch (const plat::Exception&) {
    return 0;
  }
  try {
    if (turn) {
      hosted::TurnReservation r = hosted::readTurnReservation(reply->asMap());
      require(r.accessToken.isSecure() && r.macKey.isSecure());
      require(r.userName.get() != nullptr);
      checkAddress(r.address, r.port, r.dnsName.get() != nullptr, true);
    } else {
      hosted::StunServiceData d = hosted::readStunServiceData(reply->asMap());
      require(d.password.isSecure());
      require(d.userName.get() != nullptr);
      checkAddress(d.address, d.port, d.dnsName.get() != nullptr, false);
    }
  } catch (const plat::Exception&) {
  }
  return 0;
}
