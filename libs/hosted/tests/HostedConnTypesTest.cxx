// The allowed cloud connection types from their list, and the boolean
// shorthand that sets the list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "hosted/HostedConnTypes.h"
#include "plat/Configuration.h"

namespace hosted {
namespace {

// One list with the flags it must give. Pieces that name no type are logged and skipped; they
// don't spoil the others.
struct ParseCase {
  const char* text;
  uint32_t types;
  std::vector<std::string> unknown;  // the pieces logged, in order
};
// The 5 is PeerToPeer and TcpRelay together. White space around a piece is dropped, but inside a
// piece it counts, and so does the case of letters. A type named twice sets its flag once and
// isn't logged.
const ParseCase kParseCases[] = {
    {"PeerToPeer,UdpRelay,TcpRelay", PeerToPeer | UdpRelay | TcpRelay, {}},
    {" TcpRelay\t,\r\n PeerToPeer ", 5, {}},
    {"UdpRelay,,TcpRelay", UdpRelay | TcpRelay, {""}},
    {"tcprelay", 0, {"tcprelay"}},
    {"TcpRelay,Carrier Pigeon,TcpRelay", TcpRelay, {"Carrier Pigeon"}},
    {"", 0, {""}},
    {"Peer ToPeer", 0, {"Peer ToPeer"}},
};

TEST(HostedConnTypes, ParsedFromTheList) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    plattest::LogCapture log({"HostedConnType"}, 0);
    EXPECT_EQ(parseConnTypes(c.text), c.types);
    // Lists without unknown pieces must log nothing. The size also guards the index in the loop.
    ASSERT_EQ(log.texts.size(), c.unknown.size()) << log.all();
    for (size_t i = 0; i < c.unknown.size(); i++)
      EXPECT_EQ(log.texts[i], "Unknown connection type: " + c.unknown[i]);
  }
}

// Parses the default text instead of trusting its look: the three flags together must give 7.
TEST(HostedConnTypes, DefaultAllowsEveryType) {
  EXPECT_STREQ(cloudConnTypesParam().getDefaultValueStr().str(), "PeerToPeer,UdpRelay,TcpRelay");
  EXPECT_EQ(parseConnTypes(cloudConnTypesParam().getDefaultValueStr().str()), 7u);
}

struct AliasCase {
  const char* value;  // null: the alias given without a value
  bool handled;
  const char* types;  // _CloudConnTypes afterwards
};
// The words for false leave only TcpRelay, the words for true give the full list. Anything else is
// refused and leaves the list as it was.
const AliasCase kAliasCases[] = {
    {"0", true, "TcpRelay"},      {"yes", true, "PeerToPeer,UdpRelay,TcpRelay"},
    {"Off", true, "TcpRelay"},    {"TRUE", true, "PeerToPeer,UdpRelay,TcpRelay"},
    {"no", true, "TcpRelay"},     {"on", true, "PeerToPeer,UdpRelay,TcpRelay"},
    {"maybe", false, "UdpRelay"}, {"", false, "UdpRelay"},
    {nullptr, false, "UdpRelay"}, {"2", false, "UdpRelay"},
};

TEST(HostedConnTypes, DirectOfferSetsTheList) {
  plat::Configuration* config = plat::Configuration::global();
  for (const AliasCase& c : kAliasCases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    // Starts each case from a value that neither true nor false produces, so an untouched list can
    // be told from one that was set.
    ASSERT_TRUE(config->setParam("_CloudConnTypes", "UdpRelay", plat::kPriorityPreference));
    EXPECT_EQ(config->setParam("_HostedDirectOffer", c.value, plat::kPriorityPreference),
              c.handled);
    EXPECT_STREQ(cloudConnTypesParam().getValueStr().str(), c.types);
  }
  // The parameter is global, so it is put back to its default for the tests that follow.
  cloudConnTypesParam().unset(plat::kPriorityPreference, true);
  EXPECT_STREQ(cloudConnTypesParam().getValueStr().str(), "PeerToPeer,UdpRelay,TcpRelay");
}

}  // namespace
}  // namespace hosted
