// Fuzz harness of what the cloud credentials read: the first byte chooses
// the stored record (a BED value), a join-token file's contents, or the
// directory's credentials reply. Nothing may abort or read out of bounds; a
// stored record that reads is written back to the same record.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hosted/Bed.h"
#include "hostedremoteaccess/JoinToken.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "plat/Exception.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

bool same(const plat::String& a, const plat::String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
  return strcmp(a.str(), b.str()) == 0;
}

void record(const uint8_t* data, size_t size) {
  using hostedremoteaccess::SCredentialsData;
  SCredentialsData d;
  try {
    hosted::BedDecoder decoder(data, int(size));
    hosted::BedPtr value = hosted::decodeBedBody(decoder, hosted::kBedMediaType, false);
    d = SCredentialsData::fromBed(*value);
  } catch (const plat::Exception&) {
    return;
  }
  require(d.isJoined() && d.renewFrom >= 0);
  SCredentialsData again = SCredentialsData::fromBed(*d.toBed());
  require(same(again.serverId, d.serverId) && same(again.serverSecret, d.serverSecret) &&
          same(again.principalPassword, d.principalPassword) && same(again.team.id, d.team.id) &&
          again.renewFrom == d.renewFrom &&
          again.lastRenewalTime == (d.lastRenewalTime >= 0 ? d.lastRenewalTime : 0));
}

void tokenFile(const uint8_t* data, size_t size) {
  try {
    plat::String token = hostedremoteaccess::JoinToken::fromFileContents(data, int(size));
    require(!token.isNull());
  } catch (const plat::Exception&) {
  }
}

void reply(const uint8_t* data, size_t size) {
  http::HttpBody body(new plat::MBuf<unsigned char>(data, int(size)));
  try {
    auto result = hostedremoteaccess::parseCredentialsReply(body, "application/json", 0);
    require(!result.first.serverId.isNull() && !result.first.principal.isNull());
  } catch (const plat::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  switch (data[0] % 3) {
    case 0:
      record(data + 1, size - 1);
      break;
    case 1:
      tokenFile(data + 1, size - 1);
      break;
    default:
      reply(data + 1, size - 1);
      break;
  }
  return 0;
}
