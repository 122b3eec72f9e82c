// Fuzz harness of offer addresses: each input is a BED value for
// PeerAddress::decode, alone and as the elements of a sequence as an offer's
// "rns/peer-addresses" carries them. Nothing may abort: an address with
// bad bytes is unusable, never a failed assertion in io::IpInfo; a usable
// one has a text; what decodes writes again to the same record.

#include <cstdint>
#include <cstdlib>

#include "hosted/Bed.h"
#include "hosted/PeerAddress.h"
#include "plat/Exception.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

void check(hosted::BedValue& value) {
  hosted::PeerAddress a;
  try {
    a = hosted::PeerAddress::decode(value);
  } catch (const plat::Exception&) {
    return;
  }
  const hosted::OfferAddress& address = a.address();
  require(address.ip().empty() || address.ip().length() == 4 || address.ip().length() == 16);
  require(address.port() >= -1 && address.port() <= 65535);
  plat::String text = address.text();
  if (a.isUsable()) require(!text.isNull());
  if (a.kind() == 2) {
    (void)a.relayed().to().text();
    (void)a.relayed().via().text();
  }
  hosted::BedMap written;
  a.encode(written);
  plat::MBuf<unsigned char> bytes = hosted::encodeBed(written);
  hosted::BedDecoder d(bytes.data(), bytes.length());
  hosted::BedPtr back = d.decodeValue();
  hosted::PeerAddress again = hosted::PeerAddress::decode(*back);
  // An incomplete relayed part is not written, so only a complete one
  // comes back.
  require(again.address() == a.address() && again.isUsable() == a.isUsable() &&
          again.kind() == a.kind());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hosted::BedPtr value;
  try {
    hosted::BedDecoder d(data, int(size));
    value = d.decodeValue();
  } catch (const plat::Exception&) {
    return 0;
  }
  check(*value);
  if (auto* seq = dynamic_cast<hosted::BedSeq*>(value.get())) {
    for (const hosted::BedPtr& element : *seq)
      check(*element);
  }
  return 0;
}
