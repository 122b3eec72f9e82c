// Seeds of the stored console enrolment harness: the stored form with and
// without its optional members, the console's long names, escapes and
// values of the wrong type.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

std::vector<std::string> fuzzSeeds() {
  return {
      R"({"id":"d-1","pw":"s3cret","renewFrom":"2030-01-02T03:04:05Z","name":"host","vlmUrl":"https://vlm:8443"})",
      R"({"id":"d-1","name":"host","vlmUrl":""})",
      R"({"deviceId":"d-2","password":"p","renewFrom":"2030-01-02T03:04:05.123+02:00"})",
      R"({"id":"old","deviceId":"new","pw":"b","password":"a"})",
      R"({"id":"a\"b\\c\n\u0001\u00e9\ud83d\ude00"})",
      R"({"id":"x\u0000y","pw":""})",
      R"({"id":5})",
      R"({"pw":"x"})",
      R"([{"id":"d"}])",
      R"({"id":"d","renewFrom":null,"x":{"y":[1,2,3]}})",
  };
}
