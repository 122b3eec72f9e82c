// What a finished cloud connection carries for the layers above it: the
// flags for the connection broker's user (guests by code are asked about
// instead of authenticated) and the localised name of its path.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/HostedRendezvous.h"
#include "hosted/PeerUser.h"
#include "loc/LocaleSetter.h"

namespace hosted {
namespace {

struct User {
  User(const char* n = nullptr, const char* e = nullptr, bool a = false,
       std::vector<const char*> c = {})
      : userName(n), email(e), anonymous(a), conditions(std::move(c)) {}
  const char* userName;
  const char* email;
  bool anonymous;
  std::vector<const char*> conditions;
};

PeerUser peerUser(const User& u) {
  BedPtr data = makeBed<BedMap>();
  data->asMap().set("/type", makeBed<BedString>("connection-broker/common/user-data"));
  if (u.userName) data->asMap().set("cnn/user-name", makeBed<BedString>(u.userName));
  if (u.email) data->asMap().set("cnn/user-email", makeBed<BedString>(u.email));
  if (u.anonymous) data->asMap().set("cnn/user-anonymous", makeBed<BedBool>(true));
  BedPtr attributes = makeBed<BedSeq>();
  attributes->asSeq().append(data);
  if (!u.conditions.empty()) {
    BedPtr names = makeBed<BedSeq>();
    for (const char* c : u.conditions)
      names->asSeq().append(makeBed<BedString>(c));
    BedPtr set = makeBed<BedMap>();
    set->asMap().set("/type", makeBed<BedString>("security/principal/conditions"));
    set->asMap().set("scy/conditions", names);
    attributes->asSeq().append(set);
  }
  BedMap action;
  action.set("any/attributes", attributes);
  return PeerUser(action);
}

TEST(RendezvousConnector, FlagsForThePeerUser) {
  struct Case {
    const char* name;
    bool known;
    User user;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"no user data", false, {}, {"requiresAuth"}},
      {"neither name nor address", true, {}, {"requiresAuth"}},
      {"only an address",
       true,
       {nullptr, "ann@zel.invalid"},
       {"requiresAuth", "user=ann@zel.invalid"}},
      {"the name before the address",
       true,
       {"ann", "ann@zel.invalid"},
       {"requiresAuth", "user=ann"}},
      {"anonymous, still named", true, {"ann", nullptr, true}, {"requiresAuth", "user=ann"}},
      {"a guest by code",
       true,
       {"guest", nullptr, false, {"mfa", "parlo"}},
       {"requiresQuery", "skipAuth", "parlo", "user=guest"}},
      {"a guest by code without a name",
       true,
       {nullptr, nullptr, false, {"parlo"}},
       {"requiresQuery", "skipAuth", "parlo"}},
      {"other conditions",
       true,
       {"ann", nullptr, false, {"parlour"}},
       {"requiresAuth", "user=ann"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.known) {
      EXPECT_EQ(HostedRendezvous::Connector::flagsFor(nullptr), c.flags);
      continue;
    }
    PeerUser user = peerUser(c.user);
    EXPECT_EQ(HostedRendezvous::Connector::flagsFor(&user), c.flags);
  }
}

TEST(RendezvousConnector, TheNameOfThePath) {
  struct Case {
    const char* name;
    User user;
    const char* to;
    const char* via;
    const char* locale;
    const char* shown;  // null: the connection keeps its own
  };
  const Case cases[] = {
      {"direct",
       {"ann", "ann@zel.invalid"},
       "192.0.2.7:5000",
       nullptr,
       "en_US",
       "ann <ann@zel.invalid> (from 192.0.2.7:5000)"},
      {"through a relay",
       {"bob"},
       nullptr,
       "relay.zel.invalid",
       "en_US",
       "bob (relayed via relay.zel.invalid)"},
      {"through a relay to the peer",
       {"bob"},
       "192.0.2.7:5000",
       "198.51.100.1:3478",
       "en_US",
       "bob (relayed via 198.51.100.1:3478 to 192.0.2.7:5000)"},
      {"empty texts count as none", {"bob"}, "", "", "en_US", "bob"},
      {"no path known", {nullptr, "ann@zel.invalid"}, nullptr, nullptr, "en_US", "ann@zel.invalid"},
      {"anonymous",
       {"ann", nullptr, true},
       "192.0.2.7:5000",
       nullptr,
       "en_US",
       "an anonymous user (from 192.0.2.7:5000)"},
      {"neither name nor address", {}, "192.0.2.7:5000", nullptr, "en_US", nullptr},
      {"German",
       {"bob"},
       "192.0.2.7:5000",
       "198.51.100.1:3478",
       "de_DE",
       "bob (weitergeleitet über 198.51.100.1:3478 zu 192.0.2.7:5000)"},
      {"French", {"bob"}, "192.0.2.7:5000", nullptr, "fr_FR", "bob (depuis 192.0.2.7:5000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loc::LocaleSetter locale(c.locale);
    PeerUser user = peerUser(c.user);
    plat::String shown = HostedRendezvous::Connector::displayNameFor(&user, c.to, c.via);
    if (!c.shown) {
      EXPECT_TRUE(shown.isNull()) << shown.get();
      continue;
    }
    ASSERT_FALSE(shown.isNull());
    EXPECT_STREQ(shown.get(), c.shown);
  }
  EXPECT_TRUE(
      HostedRendezvous::Connector::displayNameFor(nullptr, "192.0.2.7:5000", nullptr).isNull());
}

}  // namespace
}  // namespace hosted
