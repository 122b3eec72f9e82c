// Seeds of the cloud sign-on harness: message 24 bodies of each status,
// and header and payload texts of tokens that pass and that fail each
// check, led by the selector byte.

#include <string>
#include <vector>

namespace {

std::string u32(unsigned v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

const std::string kGood =
    "{\"iat\":1767000000,\"exp\":1767000060,\"sub\":\"s\",\"aud\":\"A\",\"jti\":\"N\","
    "\"idpId\":\"i\",\"idpUserId\":\"u\",\"idpUserDisplayId\":\"alice\",\"idpGroupIds\":[\"g\"]}";

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string rs = "{\"alg\":\"RS256\",\"typ\":\"JWT\"}";
  const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJzIn0.c2ln";
  return {
      std::string(1, '\0') + std::string(1, '\0'),
      std::string(1, '\0') + "\1" + u32(unsigned(token.size())) + token,
      std::string(1, '\0') + "\1" + u32(8192) + std::string(100, 'A'),
      std::string(1, '\0') + "\1" + u32(8193),
      std::string(1, '\1') + rs + "\xff" + kGood,
      std::string(1, '\1') + "{\"alg\":\"none\"}\xff" + kGood,
      std::string(1, '\1') + "{\"alg\":\"HS256\"}\xff" + kGood,
      std::string(1, '\3') + rs + "\xff" + kGood,
      std::string(1, '\1') + rs + "\xff" +
          "{\"iat\":\"x\",\"exp\":\"1767000060\",\"sub\":\"\",\"aud\":1,\"jti\":\"N\"}",
      std::string(1, '\1') + rs + "\xff[1,2]",
  };
}
