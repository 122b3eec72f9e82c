/*
 * Interprets reply headers for a request without keeping any state. clockSkewOf yields the offset
 * that retryAfterMs needs to turn a server's date into local time, both in 100 ns units.
 * redirectTarget and sameOrigin serve redirects, the first building the URL and the second
 * comparing where two URLs lead.
 */
#include "hostedremoteaccess/CapsReply.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

#include "http/HttpHelpers.h"
#include "io/EndpointUri.h"
#include "io/endpointName.h"
#include "plat/StrMap.h"

namespace hostedremoteaccess {
namespace {

// Dates come from outside, and signed overflow is undefined, so the sum stops at the limits
// instead.
int64_t saturatingAdd(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
};

Origin originOf(const char* url) {
  io::EndpointUri u;
  u.parse(url);
  Origin o;
  o.scheme = u.scheme.str();
  plat::String host;
  int port = 0;
  // The default port is filled in here, so under https host "Node" with port 443 and host "node"
  // without a port compare equal.
  io::parseEndpoint(u.host.str(), host, &port, o.scheme == "http" ? 80 : 443, 0);
  o.host = io::stripBrackets(host.str()).str();
  for (char& c : o.host)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  o.port = port;
  return o;
}

}  // namespace

int64_t clockSkewOf(const char* date, int64_t now) {
  int64_t server = 0;
  if (!date || !http::parseHttpDate(server, date)) return 0;
  // An HTTP date has whole seconds only, so now is cut to match: local 100.7 s against a Date of
  // 97 s gives 3 s, not 3.7 s.
  return saturatingAdd(now - now % kUnitsPerSecond, -server);
}

int retryAfterMs(const char* text, int64_t skew, int64_t now) {
  if (!text) return -1;
  if (*text) {
    const char* p = text;
    int64_t seconds = 0;
    while (*p >= '0' && *p <= '9') {
      // Past the cap every further digit changes nothing.
      if (seconds < 2147484) seconds = seconds * 10 + (*p - '0');
      p++;
    }
    // Only text made up of digits counts as seconds: "120" gives 120000. 2147483 s is the last
    // value whose milliseconds fit an int. Empty text or "12x" goes on to the date parser.
    if (!*p) return seconds >= 2147484 ? INT_MAX : int(seconds * 1000);
  }
  int64_t date = 0;
  if (!http::parseHttpDate(date, text)) return -1;
  // With a skew of 3 s, a date of 110 s means 113 s on the local clock; at 100.7 s the wait is
  // 12300 ms.
  int64_t wanted = saturatingAdd(date, skew);
  if (wanted <= now) return 0;
  int64_t units = wanted - now;
  // Rounding up keeps the retry from going out early: 15000 units are 1.5 ms and become 2.
  int64_t ms = units / 10000 + (units % 10000 ? 1 : 0);
  return ms > INT_MAX ? INT_MAX : int(ms);
}

plat::String nextPageParamOf(const char* link, const char* name) {
  if (!link) return plat::String();
  const char* open = strchr(link, '<');
  if (!open) return plat::String();
  const char* close = strchr(open + 1, '>');
  if (!close) return plat::String();
  const char* rest = close + 1;
  // The relation is looked for only behind the closing bracket, so text inside the URL cannot
  // match.
  if (!strstr(rest, "rel=\"next\"") && !strstr(rest, "rel=next")) return plat::String();
  try {
    io::EndpointUri u;
    std::string url(open + 1, size_t(close - open - 1));
    u.parse(url.c_str());
    if (u.query.empty()) return plat::String();
    plat::StrMap params = io::parseUriQuery(u.query.get(), false);
    const char* value = params.getValue(name);
    return plat::String(value);
  } catch (const plat::Exception&) {
    // A link we cannot read ends the paging.
    return plat::String();
  }
}

plat::String redirectTarget(const char* baseUrl, const char* location) {
  io::EndpointUri u;
  u.parse(location);
  if (!u.scheme.empty()) return plat::String(location);
  // Plain joining, with no path resolution: the location is appended to the node's URL as it
  // stands.
  std::string joined = std::string(baseUrl ? baseUrl : "") + location;
  return plat::String(joined.c_str());
}

bool sameOrigin(const char* a, const char* b) {
  Origin x = originOf(a);
  Origin y = originOf(b);
  return x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

}  // namespace hostedremoteaccess
