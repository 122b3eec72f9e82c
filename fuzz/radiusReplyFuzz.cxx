// Fuzz harness of the RADIUS reply reader. The first byte holds the
// settings: bit 0 signs the datagram with the shared secret before it is
// checked (its Response Authenticator, and its Message-Authenticator when it
// has one of 16 bytes), so that the fuzzer reaches the attribute readers
// behind the digests; bit 1 lets replies without a Message-Authenticator
// through; the rest picks a byte to flip in a reply that passed. The rest of
// the input is the datagram. Nothing may abort or read out of bounds, a
// reply that passed must be sound, and no flipped byte within its Length
// may pass.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/HmacMd5.h"
#include "crypto/Md5.h"
#include "intText/svr/radius/RadiusReply.h"
#include "plat/utf8.h"

namespace {

const char kSecret[] = "fuzzing-secret";

std::vector<unsigned char> request() {
  std::vector<unsigned char> r = {1, 0x42, 0, 38};
  for (int i = 0; i < 16; i++) r.push_back(uint8_t(i * 37 + 11));
  r.insert(r.end(), {80, 18});
  r.insert(r.end(), 16, 0);
  return r;
}

void sign(std::vector<unsigned char>& p, const std::vector<unsigned char>& req) {
  if (p.size() < 20) return;
  size_t len = std::min(p.size(), size_t((p[2] << 8) | p[3]));
  if (len < 20) return;
  memcpy(p.data() + 4, req.data() + 4, 16);
  for (size_t i = 20; i + 2 <= len && p[i + 1] >= 2 && i + p[i + 1] <= len; i += p[i + 1]) {
    if (p[i] != 80 || p[i + 1] != 18) continue;
    memset(p.data() + i + 2, 0, 16);
    std::vector<unsigned char> copy(p.begin(), p.begin() + len);
    crypto::HmacMd5 h(kSecret, strlen(kSecret));
    h.update(copy.data(), copy.size());
    h.finish(p.data() + i + 2, 16);
    break;
  }
  crypto::Md5 md5;
  md5.update(len, p.data());
  md5.update(strlen(kSecret), kSecret);
  unsigned char d[16];
  md5.final(d, sizeof(d));
  memcpy(p.data() + 4, d, 16);
}

bool check(const std::vector<unsigned char>& p, const std::vector<unsigned char>& req,
           bool require) {
  intText::RadiusReply r(p.data(), int(p.size()));
  std::span<const unsigned char> secret(reinterpret_cast<const unsigned char*>(kSecret),
                                        strlen(kSecret));
  return r.check(req, secret, require);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  std::vector<unsigned char> req = request();
  std::vector<unsigned char> p(data + 1, data + size);
  bool require = !(data[0] & 2);
  if (data[0] & 1) sign(p, req);

  // A datagram of its exact size, so that reading past it is seen.
  unsigned char* exact = p.empty() ? nullptr : static_cast<unsigned char*>(malloc(p.size()));
  if (exact) memcpy(exact, p.data(), p.size());
  intText::RadiusReply r(exact, int(p.size()));
  std::span<const unsigned char> secret(reinterpret_cast<const unsigned char*>(kSecret),
                                        strlen(kSecret));
  bool ok = r.check(req, secret, require);
  plat::String text = r.replyMessage();
  auto state = r.state();
  if (ok) {
    if (p.size() < 20 || p.size() > 4096 || r.length > p.size() || r.length < 20) abort();
    if (r.code != 2 && r.code != 3 && r.code != 11) abort();
    if (require && !r.findAttribute(80)) abort();
    if (!text.isNull() && !plat::isValidUtf8(text.get())) abort();
    if (state && (state->data() < exact + 20 || state->data() + state->size() > exact + r.length))
      abort();
    size_t at = size_t(data[0] >> 2) % r.length;
    std::vector<unsigned char> flipped = p;
    flipped[at] ^= 0x01;
    if (check(flipped, req, require)) abort();
  }
  free(exact);
  return 0;
}
