// Seeds of the Duo reply harness: preauth and auth answers of each result,
// failures, each led by its selector byte.

#include <string>
#include <vector>

// Joins each selector byte to a reply body and returns the eight inputs, which fixes the status
// and Content-Type the harness derives for each.
std::vector<std::string> fuzzSeeds() {
  // The three devices differ in naming: one has a display_name, one an empty name, one no name.
  const std::string devices =
      R"J({"stat": "OK", "response": {"result": "auth", "status_msg": "Account is active",
      "devices": [{"device": "DPFZRS9FB0D46QFTM891", "display_name": "iOS (XXX-XXX-0100)",
      "name": "iOS", "number": "XXX-XXX-0100", "capabilities": ["auto", "push", "phone"]},
      {"device": "DHEKH0JJIYC1LX3AZWO4", "name": "", "number": "XXX-XXX-0199",
      "sms_nextcode": "4", "capabilities": ["push", "sms", "mobile_otp"]},
      {"device": "D3", "type": "token"}]}})J";
  // \x06 picks status 429 for an allow body, and \x18 picks text/html with status 200. A zero
  // selector needs the explicit length 1, because a string built from a plain literal would end
  // before its NUL.
  return {
      std::string("\x00", 1) + devices,
      std::string("\x08") + R"({"stat": "OK", "response": {"result": "allow", "status_msg": "ok"}})",
      std::string("\x00", 1) + R"({"stat": "OK", "response": {"result": "enroll",
          "enroll_portal_url": "https://api-xxxxxxxx.duosecurity.com/portal?code=48bac5d9393fb2c2"}})",
      std::string("\x10") + R"({"stat": "OK", "response": {"result": "deny"}})",
      std::string("\x04") + R"({"stat": "FAIL", "code": 40301, "message": "Access forbidden"})",
      std::string("\x02") + R"({"stat": "FAIL", "code": 40002, "message": "Invalid request parameters",
          "message_detail": "username"})",
      std::string("\x06") + R"({"stat": "OK", "response": {"result": "allow"}})",
      std::string("\x18") + "<html>",
  };
}
