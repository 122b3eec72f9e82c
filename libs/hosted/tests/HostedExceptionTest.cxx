// Hosted errors: messages, error names and proxy kinds from every cause, and
// the service URIs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hosted/HostedException.h"
#include "hosted/HostedUri.h"
#include "http/HttpHelpers.h"
#include "io/ProxyError.h"

namespace hosted {
namespace {

// errorName and detail go into the constructor, null meaning not given. message and storedName are
// what must come out. storedName differs from errorName just in the row with a null name, where
// "GeneralError" stands in.
struct NamedCase {
  const char* name;
  int service;
  const char* errorName;
  const char* detail;
  const char* message;
  const char* storedName;
};

TEST(HostedException, FromNameAndDetail) {
  const NamedCase cases[] = {
      {"standard text", kServiceRendezvous, "BED", nullptr, "Hosted Rendezvous error: Invalid BED",
       "BED"},
      {"neither", kServiceRendezvous, nullptr, nullptr, "Hosted Rendezvous error", "GeneralError"},
      {"detail", kServiceDiscovery, "Network", "no route", "Hosted Discovery error: no route",
       "Network"},
      {"name without text", kServiceDataRelay, "Odd", nullptr, "Hosted Data-Relay error", "Odd"},
      {"peer app data", kServicePeerToPeer, "PeerAppData", nullptr,
       "Hosted Peer-to-Peer error: Peer sent invalid handshake", "PeerAppData"},
      {"config package", kServiceConfiguration, "ConfigPkg", nullptr,
       "Hosted Configuration error: Invalid Bootstrap package", "ConfigPkg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A detail takes the place of the name's standard text: "Network" with "no route" ends in "no
    // route". A name with no standard text, such as "Odd", leaves the bare service prefix with no
    // colon, yet the name is still stored.
    HostedException e(c.service, c.errorName, c.detail);
    EXPECT_STREQ(e.message(), c.message);
    EXPECT_STREQ(e.errorName(), c.storedName);
    EXPECT_EQ(std::string(e.type()), std::string("Hosted/") + c.storedName);
    EXPECT_EQ(e.service(), c.service);
    // Without a proxy failure the kind is an empty string, not null; EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(e.proxyKind(), "");
  }
}

// type has its own column because it can't be built from errorName here as in the test above: the
// 416 row cuts one and not the other.
struct StatusCase {
  int status;
  const char* detail;
  const char* message;
  const char* errorName;
  const char* type;
};

TEST(HostedException, FromHttpStatus) {
  const StatusCase cases[] = {
      {410, nullptr, "Hosted Discovery error: HTTP Gone", "HTTPGone", "Hosted/HTTPGone"},
      {410, "gone away", "Hosted Discovery error: gone away", "HTTPGone", "Hosted/HTTPGone"},
      {204, nullptr, "Hosted Discovery error: HTTP No Content", "HTTPNoContent",
       "Hosted/HTTPNoContent"},
      {502, nullptr, "Hosted Discovery error: HTTP Bad Gateway", "HTTPBadGateway",
       "Hosted/HTTPBadGateway"},
      // 32 bytes: cut to 31 in the name, whole in the type text.
      {416, nullptr, "Hosted Discovery error: HTTP Requested Range Not Satisfiable",
       "HTTPRequestedRangeNotSatisfiabl", "Hosted/HTTPRequestedRangeNotSatisfiable"},
      {-1, nullptr, "Hosted Discovery error: Network failure", "Network", "Hosted/Network"},
      {599, nullptr, "Hosted Discovery error: HTTP Unknown Error", "HTTPUnknownError",
       "Hosted/HTTPUnknownError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The detail replaces the status text but not the name, so 410 with "gone away" keeps
    // HTTPGone. Status -1 is expected to become Network, and 599 to fall back to the unknown-error
    // text.
    HostedException e(kServiceDiscovery, http::HttpError(c.status), c.detail);
    EXPECT_STREQ(e.message(), c.message);
    EXPECT_STREQ(e.errorName(), c.errorName);
    EXPECT_STREQ(e.type(), c.type);
  }
}

TEST(HostedException, FromOtherFailures) {
  plat::Exception socket("connect: Connection refused (111)");
  HostedException plain(kServiceDiscovery, socket, nullptr);
  EXPECT_STREQ(plain.message(),
               "Hosted Discovery error: Network failure: connect: Connection refused (111)");
  EXPECT_STREQ(plain.errorName(), "Network");
  // For a plain exception the cause's own text stays at the end, and the detail replaces just the
  // words "Network failure" before it. An HttpError with a detail keeps no such tail.
  HostedException detailed(kServiceDiscovery, socket, "D");
  EXPECT_STREQ(detailed.message(), "Hosted Discovery error: D: connect: Connection refused (111)");

  io::ProxyError proxy(io::ProxyError::Kind::AuthenticationFailed, "proxy:3128");
  HostedException viaProxy(kServiceRendezvous, proxy, nullptr);
  EXPECT_STREQ(viaProxy.errorName(), "Network");
  EXPECT_STREQ(viaProxy.proxyKind(), proxy.kindName());
  // Guards the comparison above, which would also hold if both kinds were empty.
  EXPECT_STRNE(viaProxy.proxyKind(), "");

  // A message that would pass the capacity is cut, not overrun.
  std::string longText(400, 'm');
  // The text goes in as cause and as detail, so the uncut message would be over 800 characters.
  // The check needs kMessageSize to stay below that; the one taken off is the terminating zero.
  HostedException cut(kServiceApplication, plat::Exception(longText.c_str()), longText.c_str());
  EXPECT_EQ(strlen(cut.message()), size_t(plat::Exception::kMessageSize - 1));
}

TEST(HostedException, Copies) {
  HostedException original(kServiceDiscovery, http::HttpError(410), nullptr);
  // The service passed beside an existing error is a fallback: the original's Discovery wins over
  // Bootstrap.
  HostedException copy(kServiceBootstrap, original);
  EXPECT_STREQ(copy.message(), original.message());
  EXPECT_STREQ(copy.type(), "Hosted/HTTPGone");
  EXPECT_EQ(copy.service(), kServiceDiscovery);

  // An error with kServiceNoError counts as no error when copied. Its name and detail are dropped,
  // and the copy takes the fallback service with the general name.
  HostedException none(kServiceNoError, "Whatever", "d");
  HostedException general(kServiceBootstrap, none);
  EXPECT_STREQ(general.message(), "Hosted Bootstrap error");
  EXPECT_STREQ(general.errorName(), "GeneralError");
  EXPECT_EQ(general.service(), kServiceBootstrap);
}

TEST(HostedUri, Built) {
  const char* base = "https://svc.example.invalid";
  // first goes to the constructor, then the segments and the query pairs are appended in order.
  // The version part stands between base and first in every row, even with nothing after it.
  struct Case {
    const char* name;
    const char* base;
    const char* first;
    std::vector<const char*> segments;
    std::vector<std::pair<const char*, int>> query;
    const char* uri;
  } cases[] = {
      {"service lookup", base, "service", {"x"}, {}, "https://svc.example.invalid/1.6/service/x"},
      {"one segment", base, "peer", {}, {}, "https://svc.example.invalid/1.6/peer"},
      {"base ending in a slash", "https://b/", "audit", {}, {}, "https://b//1.6/audit"},
      {"query",
       base,
       "turn",
       {},
       {{"a", 1}, {"b", 2}},
       "https://svc.example.invalid/1.6/turn?a=1&b=2"},
      {"empty first segment", base, "", {"y"}, {}, "https://svc.example.invalid/1.6/y"},
      {"nothing", base, "", {}, {}, "https://svc.example.invalid/1.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostedUri u(c.base, c.first);
    for (const char* s : c.segments)
      u.appendPath(s);
    for (const auto& [name, value] : c.query)
      u.appendQuery(name, value);
    EXPECT_STREQ(u.toString(), c.uri);
    // Asked twice on purpose: building the text must not alter the stored parts, for example by
    // adding the query again.
    EXPECT_STREQ(u.toString(), c.uri);
  }
}

}  // namespace
}  // namespace hosted
