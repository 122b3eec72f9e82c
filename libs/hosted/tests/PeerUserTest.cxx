// The viewer's user from the attributes of a rendezvous action.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/PeerUser.h"

namespace hosted {
namespace {

struct Field {
  const char* key;
  BedPtr value;
};

BedPtr attribute(const char* type, const std::vector<Field>& fields) {
  BedPtr m = makeBed<BedMap>();
  m->asMap().set("/type", makeBed<BedString>(type));
  for (const Field& f : fields)
    m->asMap().set(f.key, f.value);
  return m;
}
BedPtr text(const char* s) {
  return makeBed<BedString>(s);
}
BedPtr userData(const std::vector<Field>& fields) {
  return attribute("connection-broker/common/user-data", fields);
}
BedPtr conditions(const std::vector<const char*>& names) {
  BedPtr seq = makeBed<BedSeq>();
  for (const char* n : names)
    seq->asSeq().append(text(n));
  return attribute("security/principal/conditions", {{"scy/conditions", seq}});
}
BedMap actionWith(const std::vector<BedPtr>& attributes) {
  BedPtr seq = makeBed<BedSeq>();
  for (const BedPtr& a : attributes)
    seq->asSeq().append(a);
  BedMap action;
  action.set("rns/action-type", text("connect"));
  action.set("any/attributes", seq);
  return action;
}

const char* orNull(const plat::String& s) {
  return s.isNull() ? "(null)" : s.str();
}

struct UserCase {
  const char* name;
  std::vector<BedPtr> attributes;
  bool anonymous;
  const char *email, *userName, *displayName, *text;
  std::vector<std::string> conditions;
};

TEST(PeerUser, BuiltFromTheActionsAttributes) {
  const UserCase cases[] = {
      {"only an address",
       {userData({{"cnn/user-email", text("ann@zel.invalid")}})},
       false,
       "ann@zel.invalid",
       "(null)",
       "(null)",
       "ann@zel.invalid",
       {}},
      {"only a name",
       {userData({{"cnn/user-name", text("ann")}})},
       false,
       "(null)",
       "ann",
       "(null)",
       "ann",
       {}},
      {"name and address",
       {userData({{"cnn/user-name", text("Ann Lee")},
                  {"cnn/user-email", text("ann@zel.invalid")},
                  {"cnn/principal-display-name", text("Ann")}})},
       false,
       "ann@zel.invalid",
       "Ann Lee",
       "Ann",
       "Ann Lee <ann@zel.invalid>",
       {}},
      {"neither", {userData({})}, false, "(null)", "(null)", "(null)", "", {}},
      {"anonymous whatever the names",
       {userData({{"cnn/user-name", text("ann")},
                  {"cnn/user-email", text("a@zel.invalid")},
                  {"cnn/user-anonymous", makeBed<BedBool>(true)}})},
       true,
       "a@zel.invalid",
       "ann",
       "(null)",
       "an anonymous user",
       {}},
      {"anonymous false",
       {userData(
           {{"cnn/user-name", text("ann")}, {"cnn/user-anonymous", makeBed<BedBool>(false)}})},
       false,
       "(null)",
       "ann",
       "(null)",
       "ann",
       {}},
      {"the second user data without address",
       {userData({{"cnn/user-name", text("ann")}, {"cnn/user-email", text("a@zel.invalid")}}),
        userData({{"cnn/user-name", text("bob")}})},
       false,
       "(null)",
       "bob",
       "(null)",
       "bob",
       {}},
      {"conditions sorted, the later set replacing",
       {conditions({"x"}), userData({{"cnn/user-name", text("ann")}}),
        conditions({"mfa", "device-trusted", "mfa"})},
       false,
       "(null)",
       "ann",
       "(null)",
       "ann",
       {"device-trusted", "mfa"}},
      {"other types ignored",
       {attribute("rendezvous/other", {{"cnn/user-name", text("eve")}}),
        userData({{"cnn/user-email", text("a@zel.invalid")}})},
       false,
       "a@zel.invalid",
       "(null)",
       "(null)",
       "a@zel.invalid",
       {}},
  };
  for (const UserCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeerUser user(actionWith(c.attributes));
    EXPECT_EQ(user.anonymous, c.anonymous);
    EXPECT_STREQ(orNull(user.email), c.email);
    EXPECT_STREQ(orNull(user.userName), c.userName);
    EXPECT_STREQ(orNull(user.displayName), c.displayName);
    EXPECT_STREQ(orNull(user.text), c.text);
    std::vector<std::string> got;
    for (const plat::String& s : user.conditions)
      got.emplace_back(s.str());
    EXPECT_EQ(got, c.conditions);
  }
}

struct RefusedCase {
  const char* name;
  BedMap action;
  const char* message;
};

TEST(PeerUser, RefusedWithoutUserData) {
  BedMap noAttributes;
  noAttributes.set("rns/action-type", text("connect"));
  BedMap notASeq;
  notASeq.set("any/attributes", text("x"));
  BedMap userNameNotText = actionWith({userData({{"cnn/user-name", makeBed<BedInt>(7)}})});
  BedMap anonymousNotBool = actionWith({userData({{"cnn/user-anonymous", text("yes")}})});
  BedMap noType = actionWith({makeBed<BedMap>()});
  const RefusedCase cases[] = {
      {"only conditions", actionWith({conditions({"mfa"})}), "No user data"},
      {"no attributes at all", actionWith({}), "No user data"},
      {"no attribute list", noAttributes, "BED key 'any/attributes' not found"},
      {"attribute list no sequence", notASeq, "Unexpected BED type"},
      {"user name no text", userNameNotText, "Unexpected BED type"},
      {"anonymous no boolean", anonymousNotBool, "Unexpected BED type"},
      {"attribute without type", noType, "BED key '/type' not found"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      PeerUser user(c.action);
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace hosted
