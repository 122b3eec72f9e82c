// The team record from the directory's "team" object.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostedremoteaccess/CloudTeam.h"
#include "plat/json/JsonException.h"
#include "plat/json/JsonParser.h"

namespace hostedremoteaccess {
namespace {

plat::SharedPtr<plat::JsonObject> object(const char* json) {
  plat::JsonParser parser(json, int(strlen(json)));
  return plat::JsonValue::asObject(parser.parseValue(0));
}

TEST(CloudTeam, ReadsTheTeamObject) {
  struct Case {
    const char* json;
    const char* id;  // null: none
    const char* name;
    bool complete;
  };
  const Case cases[] = {
      {R"({"_id":"5f2b","name":"Support"})", "5f2b", "Support", true},
      {R"({"name":"Support","_id":"5f2b","members":12,"x":{}})", "5f2b", "Support", true},
      // No identifier: not accepted as stored credentials.
      {R"({"name":"Support"})", nullptr, "Support", false},
      // An identifier of another type is no identifier; the name stands.
      {R"({"_id":42,"name":"Support"})", nullptr, "Support", false},
      {R"({"_id":null,"name":"Support"})", nullptr, "Support", false},
      {R"({"_id":["a"],"name":"Support"})", nullptr, "Support", false},
      {R"({"_id":"","name":""})", "", "", true},
      {R"({"_id":"t1","name":"Équipe Süd"})", "t1", "Équipe Süd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    CloudTeam team = CloudTeam::fromJson(*object(c.json));
    if (c.id)
      EXPECT_STREQ(team.id.get(), c.id);
    else
      EXPECT_TRUE(team.id.isNull()) << team.id.get();
    EXPECT_STREQ(team.name.get(), c.name);
    EXPECT_EQ(team.isComplete(), c.complete);
    // A copy holds its own texts.
    CloudTeam copy = team;
    team.name = plat::String("changed");
    EXPECT_STREQ(copy.name.get(), c.name);
  }
}

TEST(CloudTeam, NameIsRequired) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"_id":"5f2b"})", "JSON object property 'name' not found"},
      {R"({})", "JSON object property 'name' not found"},
      {R"({"_id":"5f2b","name":7})", "Unexpected JSON type"},
      {R"({"name":null})", "Unexpected JSON type"},
      {R"({"name":{"en":"Support"}})", "Unexpected JSON type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      CloudTeam::fromJson(*object(c.json));
      ADD_FAILURE() << "read";
    } catch (const plat::JsonException& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace hostedremoteaccess
