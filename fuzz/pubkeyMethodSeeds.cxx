// Seeds of the public-key method harness: queries and attempts of each
// form, led by the mode byte; messages end at 0xFF bytes.

#include <string>
#include <vector>

namespace {

std::string u16(unsigned v) {
  return std::string{char(v >> 8), char(v)};
}

std::string str8(const std::string& s) {
  return std::string(1, char(s.size())) + s;
}

std::string entry(int kind, size_t length, const std::string& user) {
  return std::string(1, char(kind)) + str8(std::string(length, 'k')) + str8(user);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string query = "\1" + u16(3) + entry(1, 32, "alice") + entry(2, 20, "bob") +
                            entry(5, 3, "eve") + "\1" + str8("alice");
  const std::string emptyQuery = std::string("\1\0\0\0", 4);
  // An RSA key of 1024 bits with a signature that does not hold.
  const std::string rsa = std::string("\2\1\0\0\4\0", 6) + std::string(128, 'N') + u16(3) +
                          std::string("\1\0\1", 3) + str8("alice") + std::string(128, 's');
  const std::string rsaSmall = std::string("\2\2\0\0\3\xf8", 6) + std::string(127, 'N');
  const std::string noKey = std::string("\2\3\xff\xff\xff\xff", 6) + str8("bob");
  const std::string ec = std::string("\2\4\xff\xfe\xcd\x5a\x41\x04", 8) + std::string(64, 'P') +
                         str8("carol") + u16(64) + std::string(64, 'r');
  return {
      std::string(1, char(0x00)) + query + "\xff" + ec,
      std::string(1, char(0x08)) + emptyQuery,
      std::string(1, char(0x09)) + query,
      std::string(1, char(0x0a)) + emptyQuery + "\xff" + emptyQuery,
      std::string(1, char(0x0b)) + "alice",
      std::string(1, char(0x0f)) + "bob",
      std::string(1, char(0x03)) + rsa,
      std::string(1, char(0x01)) + rsaSmall,
      std::string(1, char(0x02)) + noKey,
      std::string(1, char(0x00)) + "\3",
      std::string(1, char(0x00)) + "\7",
  };
}
