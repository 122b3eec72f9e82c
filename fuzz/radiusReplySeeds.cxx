// Seeds of the RADIUS reply harness: accepts, rejects and challenges with
// and without a Message-Authenticator, and broken layouts, each in the
// signing and the as-is settings.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

namespace {

std::string attr(int type, const std::string& value) {
  return std::string(1, char(type)) + char(value.size() + 2) + value;
}

// A reply to the harness's request (identifier 0x42); the authenticators
// are left for the harness to sign.
std::string reply(int code, const std::string& attrs) {
  std::string p(1, char(code));
  p += char(0x42);
  size_t len = 20 + attrs.size();
  p += char(len >> 8);
  p += char(len & 0xff);
  p += std::string(16, '\0');
  return p + attrs;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string ma = attr(80, std::string(16, '\0'));
  const std::vector<std::string> replies = {
      reply(2, ma),
      reply(2, ""),
      reply(3, attr(18, "Access denied") + ma),
      reply(3, attr(18, "one") + attr(18, "two \xff") + ma),
      reply(11, attr(18, "Enter the code") + attr(24, "round1") + ma),
      reply(11, attr(24, "") + ma + attr(18, "")),
      reply(11, attr(18, "x") + std::string("\x18\x01", 2)),
      reply(2, ma + ma),
      reply(2, attr(80, "short")),
      reply(2, ma) + "trailing",
      reply(1, ma),
      std::string(19, '\x02'),
  };
  std::vector<std::string> seeds;
  for (const std::string& r : replies)
    for (int settings : {0, 1, 2, 3, 0x55, 0xfd})
      seeds.push_back(char(settings) + r);
  return seeds;
}
