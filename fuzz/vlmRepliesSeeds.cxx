// Seeds of the console replies harness: answers of join and renew, stored
// values, and the malformed ones the reader must refuse.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds() {
  return {
      "",
      "{}",
      "[]",
      "<html>",
      R"({"deviceId":"dev-1","password":"pw","renewFrom":"2030-01-01T00:00:00Z"})",
      R"({"id":"dev-1","pw":"p\"w\\\u00e9","renewFrom":"2030-01-01T00:00:00Z","name":"h","vlmUrl":"x"})",
      R"({"deviceId":"dev-1","id":"other","password":"a","pw":"b"})",
      R"({"deviceId":7,"password":"pw"})",
      R"({"id":"d","pw":null})",
      R"({"password":"no id"})",
      R"({"deviceId":"d\u0000e"})",
  };
}
