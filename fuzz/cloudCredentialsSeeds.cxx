// Seeds of the cloud credentials harness: a complete stored record, one
// lacking its renewal time, token files in both forms, and a credentials
// reply.

#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hostedremoteaccess/SCredentialsData.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string recordSeed(bool complete) {
  hostedremoteaccess::SCredentialsData d;
  d.team.id = plat::String("t1");
  d.team.name = plat::String("Team");
  d.serverId = plat::String("s1");
  d.serverName = plat::String("pc");
  d.serverSecret = plat::String("secret");
  d.principal = plat::String("p1");
  d.principalPassword = plat::String("pw");
  d.renewFrom = complete ? 133000000000000000LL : -1;
  d.lastRenewalTime = 132999999999999999LL;
  plat::MBuf<unsigned char> bytes = hosted::encodeBed(*d.toBed());
  return std::string(1, '\0') +
         std::string(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  return {
      recordSeed(true),
      recordSeed(false),
      "\x01{\"token\":\"abc\",\"expires\":\"2999-01-01T00:00:00Z\"}",
      "\x01{\"token\":\"abc\",\"expires\":\"2001-01-01T00:00:00Z\"}",
      "\x01" "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0ZWFtLTcifQ.c2lnbmF0dXJl\n",
      "\x02{\"team\":{\"_id\":\"t\",\"name\":\"T\"},\"serverId\":\"s\",\"name\":\"n\","
      "\"serverSecret\":\"x\",\"principalName\":\"p\",\"principalPassword\":\"y\","
      "\"renewFrom\":\"2030-01-01T00:00:00Z\",\"principalRefreshRequired\":false}",
  };
}
