// Candidate addresses of rendezvous offers: what a peer's BED map decodes
// to, the keys and their order when written, the text form, and the values
// from a peer that must leave an address unusable rather than wrong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/PeerAddress.h"

namespace hosted {
namespace {

using Bytes = std::vector<unsigned char>;

const Bytes kIpv4 = {192, 0, 2, 7};
const Bytes kIpv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};

plat::MBuf<unsigned char> buf(const Bytes& b) {
  return plat::MBuf<unsigned char>(b.data(), int(b.size()));
}

BedPtr opaque(const Bytes& b) {
  return makeBed<BedOpaque>(b.data(), int(b.size()));
}

// A map from (key, value) pairs, in order.
BedPtr map(std::vector<std::pair<const char*, BedPtr>> entries) {
  auto* m = new BedMap;
  BedPtr out(m);
  for (auto& [k, v] : entries)
    m->set(k, v);
  return out;
}

std::vector<std::string> keys(const BedMap& m) {
  std::vector<std::string> out;
  for (const auto& e : m)
    out.emplace_back(e.key.str());
  return out;
}

Bytes bytes(const plat::MBuf<unsigned char>& b) {
  return Bytes(b.data(), b.data() + b.length());
}

struct DecodeCase {
  const char* what;
  BedPtr value;
  const char* name;  // null: none
  Bytes ip;
  int port;
  bool usable;
  const char* text;  // null: none
};

TEST(OfferAddress, DecodesWhatThePeerSent) {
  const DecodeCase cases[] = {
      {"IPv4 and port",
       map({{"any/ip-address", opaque(kIpv4)}, {"any/port", makeBed<BedInt>(5900)}}), nullptr,
       kIpv4, 5900, true, "192.0.2.7::5900"},
      {"IPv6 and port",
       map({{"any/port", makeBed<BedInt>(49152)}, {"any/ip-address", opaque(kIpv6)}}), nullptr,
       kIpv6, 49152, true, "[2001:db8::7]::49152"},
      {"both name and address: the name only",
       map({{"any/ip-address", opaque(kIpv4)},
            {"any/dns-name", makeBed<BedString>("relay.example")},
            {"any/port", makeBed<BedInt>(3478)}}),
       "relay.example",
       {},
       3478,
       true,
       "relay.example::3478"},
      {"no port", map({{"any/ip-address", opaque(kIpv4)}}), nullptr, kIpv4, -1, false, "192.0.2.7"},
      {"name without port",
       map({{"any/dns-name", makeBed<BedString>("host.example")}}),
       "host.example",
       {},
       -1,
       false,
       "host.example"},
      {"empty map", map({}), nullptr, {}, -1, false, nullptr},
      {"unknown keys are ignored",
       map({{"rns/transient", makeBed<BedBool>(true)},
            {"x/other", makeBed<BedString>("1")},
            {"any/port", makeBed<BedInt>(1)},
            {"any/ip-address", opaque(kIpv4)}}),
       nullptr, kIpv4, 1, true, "192.0.2.7::1"},
      {"port 0 and 65535 are ports",
       map({{"any/ip-address", opaque(kIpv4)}, {"any/port", makeBed<BedInt>(65535)}}), nullptr,
       kIpv4, 65535, true, "192.0.2.7::65535"},
      // Values that would reach io::IpInfo as bytes it refuses or a port it
      // cuts to 16 bits leave the address unusable instead.
      {"5-byte address",
       map({{"any/ip-address", opaque({1, 2, 3, 4, 5})}, {"any/port", makeBed<BedInt>(5900)}}),
       nullptr,
       {},
       5900,
       false,
       nullptr},
      {"empty address",
       map({{"any/ip-address", opaque({})}, {"any/port", makeBed<BedInt>(5900)}}),
       nullptr,
       {},
       5900,
       false,
       nullptr},
      {"17-byte address",
       map({{"any/ip-address", opaque(Bytes(17, 1))}, {"any/port", makeBed<BedInt>(1)}}),
       nullptr,
       {},
       1,
       false,
       nullptr},
      {"port above 65535",
       map({{"any/ip-address", opaque(kIpv4)}, {"any/port", makeBed<BedInt>(65536 + 5900)}}),
       nullptr, kIpv4, -1, false, "192.0.2.7"},
      {"negative port", map({{"any/ip-address", opaque(kIpv4)}, {"any/port", makeBed<BedInt>(-2)}}),
       nullptr, kIpv4, -1, false, "192.0.2.7"},
      {"port beyond 32 bits",
       map({{"any/ip-address", opaque(kIpv4)},
            {"any/port", makeBed<BedInt>((int64_t(1) << 32) + 80)}}),
       nullptr, kIpv4, -1, false, "192.0.2.7"},
      {"empty name",
       map({{"any/dns-name", makeBed<BedString>("")}, {"any/port", makeBed<BedInt>(1)}}),
       "",
       {},
       1,
       false,
       nullptr},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    OfferAddress a = OfferAddress::decode(*c.value);
    if (c.name)
      EXPECT_STREQ(a.name(), c.name);
    else
      EXPECT_EQ(a.name(), nullptr);
    EXPECT_EQ(bytes(a.ip()), c.ip);
    EXPECT_EQ(a.port(), c.port);
    EXPECT_EQ(a.isUsable(), c.usable);
    plat::String text = a.text();
    if (c.text)
      EXPECT_STREQ(text.get(), c.text);
    else
      EXPECT_TRUE(text.isNull()) << text.get();
  }
}

struct FailCase {
  const char* what;
  BedPtr value;
  const char* message;
};

TEST(PeerAddress, WrongShapesRaiseTheBedErrors) {
  const FailCase cases[] = {
      {"not a map", makeBed<BedInt>(1), "Unexpected BED type"},
      {"sequence", BedPtr(new BedSeq), "Unexpected BED type"},
      {"name as Int", map({{"any/dns-name", makeBed<BedInt>(1)}}), "Unexpected BED type"},
      {"address as String", map({{"any/ip-address", makeBed<BedString>("192.0.2.7")}}),
       "Unexpected BED type"},
      {"port as String", map({{"any/port", makeBed<BedString>("5900")}}), "Unexpected BED type"},
      {"transport as Opaque", map({{"any/transport", opaque({1})}}), "Unexpected BED type"},
      {"relayed as Int", map({{"rns/relayed", makeBed<BedInt>(2)}}), "Unexpected BED type"},
      {"relayed without to", map({{"rns/relayed", map({{"rns/via-address", map({})}})}}),
       "BED key 'rns/to-address' not found"},
      {"relayed without via", map({{"rns/relayed", map({{"rns/to-address", map({})}})}}),
       "BED key 'rns/via-address' not found"},
      {"relayed bandwidth as Bool",
       map({{"rns/relayed", map({{"rns/to-address", map({})},
                                 {"rns/via-address", map({})},
                                 {"stn/transfer-bandwidth", makeBed<BedBool>(true)}})}}),
       "Unexpected BED type"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      PeerAddress::decode(*c.value);
      ADD_FAILURE() << "decoded";
    } catch (const BedException& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

OfferAddress ipv4(int port) {
  return OfferAddress(buf(kIpv4), port);
}

TEST(PeerAddress, WritesItsKeysInOrder) {
  struct Case {
    const char* what;
    PeerAddress address;
    std::vector<std::string> keys;
    std::vector<std::string> relayedKeys;  // empty: no "rns/relayed"
    int kind;
  };
  const Case cases[] = {
      {"direct IPv4",
       PeerAddress(buf(kIpv4), 5900, "ZRTC2-UDP"),
       {"rns/transient", "any/port", "any/ip-address", "any/transport"},
       {},
       1},
      {"name",
       PeerAddress("host.example", 5900, "ZRTC2-UDP"),
       {"rns/transient", "any/port", "any/dns-name", "any/transport"},
       {},
       1},
      {"no port, no transport",
       PeerAddress(buf(kIpv4), -1, nullptr),
       {"rns/transient", "any/ip-address"},
       {},
       1},
      {"relayed",
       PeerAddress(PeerAddress(buf(kIpv4), 50000, "TURN/UDP"),
                   RelayedPath(ipv4(5900), OfferAddress("turn.example", 3478), "UDP", 1000000)),
       {"rns/transient", "any/port", "any/ip-address", "any/transport", "rns/relayed"},
       {"any/transport", "stn/transfer-bandwidth", "rns/to-address", "rns/via-address"},
       2},
      {"relayed, no bandwidth, no transport: the transport is still written",
       PeerAddress(PeerAddress(buf(kIpv4), 50000, "TURN/UDP"),
                   RelayedPath(ipv4(5900), ipv4(3478), nullptr, -1)),
       {"rns/transient", "any/port", "any/ip-address", "any/transport", "rns/relayed"},
       {"any/transport", "rns/to-address", "rns/via-address"},
       2},
      {"relayed with an unusable via is not written",
       PeerAddress(PeerAddress(buf(kIpv4), 50000, "TURN/UDP"),
                   RelayedPath(ipv4(5900), ipv4(-1), "UDP", 5)),
       {"rns/transient", "any/port", "any/ip-address", "any/transport"},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BedMap m;
    m.set("rns/transient", makeBed<BedBool>(true));
    c.address.encode(m);
    EXPECT_EQ(keys(m), c.keys);
    EXPECT_EQ(c.address.kind(), c.kind);
    if (c.relayedKeys.empty()) continue;
    const BedMap& relayed = m.get("rns/relayed").asMap();
    EXPECT_EQ(keys(relayed), c.relayedKeys);
    EXPECT_STREQ(relayed.get("any/transport").asString().value(),
                 c.address.relayed().transport() ? c.address.relayed().transport() : "");
  }
}

// Through the bytes and back: every record the offer builder makes, and the
// kind and usability that follow from it.
TEST(PeerAddress, RoundTripsThroughBedBytes) {
  struct Case {
    const char* what;
    PeerAddress address;
    bool usable;
  };
  const Case cases[] = {
      {"IPv4", PeerAddress(buf(kIpv4), 5900, "ZRTC2-UDP"), true},
      {"IPv6", PeerAddress(buf(kIpv6), 1, "ZRTC2-UDP"), true},
      {"name", PeerAddress("viewer.example", 65535, "ZRTC2-UDP"), true},
      {"no transport", PeerAddress(buf(kIpv4), 5900, nullptr), false},
      {"no port", PeerAddress("viewer.example", -1, "ZRTC2-UDP"), false},
      {"nothing", PeerAddress(), false},
      {"relayed",
       PeerAddress(PeerAddress(buf(kIpv6), 50000, "TURN/UDP"),
                   RelayedPath(OfferAddress(buf(kIpv6), 5900), OfferAddress("turn.example", 3478),
                               "UDP", int64_t(1) << 40)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BedMap m;
    c.address.encode(m);
    plat::MBuf<unsigned char> encoded = encodeBed(m);
    BedDecoder d(encoded.data(), encoded.length());
    BedPtr back = d.decodeValue();
    PeerAddress decoded = PeerAddress::decode(*back);
    EXPECT_TRUE(decoded == c.address);
    EXPECT_EQ(decoded.isUsable(), c.usable);
    EXPECT_EQ(decoded.kind(), c.address.kind());
    // Written again, the same bytes.
    BedMap again;
    decoded.encode(again);
    plat::MBuf<unsigned char> twice = encodeBed(again);
    EXPECT_EQ(bytes(twice), bytes(encoded));
  }
}

TEST(PeerAddress, UsableNeedsAddressPortAndTransportOnly) {
  struct Case {
    const char* what;
    PeerAddress address;
    bool usable;
  };
  const Case cases[] = {
      {"all three", PeerAddress(buf(kIpv4), 5900, "ZRTC2-UDP"), true},
      {"empty transport name is a transport", PeerAddress(buf(kIpv4), 5900, ""), true},
      {"no transport", PeerAddress(buf(kIpv4), 5900, nullptr), false},
      {"no port", PeerAddress(buf(kIpv4), -1, "ZRTC2-UDP"), false},
      {"bad address length", PeerAddress(buf({1, 2, 3}), 5900, "ZRTC2-UDP"), false},
      {"incomplete relayed part does not matter",
       PeerAddress(PeerAddress(buf(kIpv4), 5900, "TURN/UDP"),
                   RelayedPath(OfferAddress(), ipv4(1), "UDP", -1)),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.address.isUsable(), c.usable);
  }
  EXPECT_TRUE(PeerAddress().relayed().empty());
}

}  // namespace
}  // namespace hosted
