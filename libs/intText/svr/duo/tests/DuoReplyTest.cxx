// The reply reader: what it takes from Duo's answers, and the shapes it
// refuses rather than guess at.

#include "intText/svr/duo/DuoReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/Exception.h"

namespace {

intText::DuoReply read(const std::string& body, int status = 200,
                       const char* type = "application/json") {
  return intText::readDuoReply(status, body.data(), int(body.size()), type);
}

TEST(DuoReply, ReadsResultMessageAndDevices) {
  intText::DuoReply r = read(R"J({"stat": "OK", "response": {"result": "auth",
    "status_msg": "Account is active", "devices": [
      {"device": "D1", "display_name": "iOS (0100)", "name": "iOS", "capabilities": ["push", 7]},
      {"device": "D2", "name": "", "number": "0199", "sms_nextcode": "4", "capabilities": []},
      {"device": "D3", "capabilities": ["sms"], "sms_nextcode": 12},
      {"device": 4, "name": "no capabilities, never offered"}]}})J");
  EXPECT_TRUE(r.hasResult);
  EXPECT_EQ(r.result, "auth");
  EXPECT_EQ(r.statusMessage, "Account is active");
  EXPECT_TRUE(r.hasDevices);
  ASSERT_EQ(r.devices.size(), 3u);
  EXPECT_EQ(r.devices[0].id, "D1");
  EXPECT_EQ(r.devices[0].display, "iOS (0100)");
  EXPECT_EQ(r.devices[0].capabilities, std::vector<std::string>{"push"});
  EXPECT_TRUE(r.devices[0].can("push"));
  EXPECT_FALSE(r.devices[0].can("sms"));
  EXPECT_EQ(r.devices[1].display, "0199");
  EXPECT_EQ(r.devices[1].smsNextcode, "4");
  EXPECT_EQ(r.devices[2].display, "D3");
  EXPECT_EQ(r.devices[2].smsNextcode, "");
}

TEST(DuoReply, OptionalMembersMayBeAbsentOrOfAnotherType) {
  struct Case {
    const char* body;
    bool hasResult;
    bool hasDevices;
  };
  const Case kCases[] = {
      {R"({"stat": "OK", "response": {}})", false, false},
      {R"({"stat": "OK", "response": {"result": 1, "status_msg": 2, "devices": {}}})", false,
       false},
      {R"({"stat": "OK", "response": {"result": "allow", "devices": []}})", true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    intText::DuoReply r = read(c.body);
    EXPECT_EQ(r.hasResult, c.hasResult);
    EXPECT_EQ(r.hasDevices, c.hasDevices);
    EXPECT_EQ(r.statusMessage, "");
    EXPECT_TRUE(r.devices.empty());
  }
}

TEST(DuoReply, RefusesFailuresAndMalformedReplies) {
  struct Case {
    int status;
    const char* type;
    const char* body;
    const char* error;  // null: any text
  };
  const Case kCases[] = {
      {403, "application/json", R"({"stat": "FAIL", "code": 40301, "message": "Access forbidden"})",
       "Duo call failed: Access forbidden (code=40301)"},
      {400, "application/json",
       R"({"stat": "FAIL", "code": 40002, "message": "Invalid request parameters",
           "message_detail": "username"})",
       "Duo call failed: Invalid request parameters (code=40002, username)"},
      {200, "application/json", R"({"stat": "FAIL"})", "Duo call failed:  (code=0)"},
      {200, "application/json", R"({"stat": "ok", "response": {}})", "Duo call failed:  (code=0)"},
      {429, "application/json", R"({"stat": "OK", "response": {"result": "allow"}})",
       "Duo call failed: HTTP status 429 with stat OK"},
      {200, "application/json", R"({"response": {"result": "allow"}})",
       "JSON object property 'stat' not found"},
      {200, "application/json", R"({"stat": 1, "response": {"result": "allow"}})", nullptr},
      {200, "application/json", R"({"stat": "OK"})", "JSON object property 'response' not found"},
      {200, "application/json", R"({"stat": "OK", "response": "allow"})", nullptr},
      {200, "application/json", R"({"stat": "OK", "response": {"devices": [1]}})", nullptr},
      {200, "application/json", R"({"stat": "OK", "response": {"devices": [{"capabilities": []}]}})",
       "JSON object property 'device' not found"},
      {200, "application/json", R"({"stat": "OK", "stat": "OK", "response": {}})", nullptr},
      {200, "application/json", R"(["OK"])", nullptr},
      {200, "application/json", "", nullptr},
      {200, "application/json", R"({"stat": "OK", "response": {}} x)", nullptr},
      {200, "text/html", R"({"stat": "OK", "response": {"result": "allow"}})", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    try {
      read(c.body, c.status, c.type);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      if (c.error) {
        EXPECT_STREQ(e.message(), c.error);
      }
    }
  }
}

}  // namespace
