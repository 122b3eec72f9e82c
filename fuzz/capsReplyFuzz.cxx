// Fuzz harness of what a cloud API request reads from a reply: the head of
// an HTTP response (status line and headers) goes through the response
// parser, then its Date, Retry-After, Location and Link through the
// request's readers at a fixed local time. Nothing may abort or read out of
// bounds; a wait is -1 or from 0 to 2147483647 ms; a redirect target that
// parses has an origin equal to itself.

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "hostedremoteaccess/CapsReply.h"
#include "http/HttpHeaderParser.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

constexpr int64_t kNow = 13400000000LL * hostedremoteaccess::kUnitsPerSecond + 4321;
constexpr const char* kNode = "https://node.zel-test.invalid:8443/n1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hostedremoteaccess;
  rdr::MemInStream in(data, int(size));
  http::HttpResponseHeaderParser parser;
  parser.setInput(&in);
  try {
    parser.parseHead();
  } catch (const plat::Exception&) {
    return 0;
  }
  const int64_t skew = clockSkewOf(parser.get("Date"), kNow);
  const int ms = retryAfterMs(parser.get("Retry-After"), skew, kNow);
  require(ms >= -1);
  if (const char* location = parser.get("Location")) {
    try {
      plat::String target = redirectTarget(kNode, location);
      require(target.get() != nullptr);
      bool same = sameOrigin(target.str(), kNode);
      require(sameOrigin(target.str(), target.str()));
      (void)same;
    } catch (const plat::Exception&) {
      // A location that does not parse is refused.
    }
  }
  plat::String cursor = nextPageParamOf(parser.get("Link"), "cursor");
  (void)cursor;
  return 0;
}
