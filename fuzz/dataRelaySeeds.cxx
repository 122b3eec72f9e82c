// Seeds of the data relay harness: whole handshakes, refusals and protocol
// mistakes, each behind a piece size and a settings byte.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

namespace {

std::string msg(int type, const std::string& payload = "") {
  return std::string(1, char(type)) + '\0' + char(payload.size()) + payload;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string challenge = msg(0x81, std::string(16, 'c'));
  const std::string start = msg(0x83);
  const std::string ack = msg(0x82);
  const std::string bodies[] = {
      challenge + start,
      ack + challenge + ack + start + "viewer bytes",
      challenge + ack + ack,
      msg(0x80, "\x01"),
      challenge + msg(0x80, "\x03"),
      msg(0x80, "\xc8"),
      challenge + challenge,
      start,
      msg(0x81, std::string(9, 'c')),
      std::string("\x82\x01\x00", 3),
  };
  std::vector<std::string> seeds;
  for (const std::string& body : bodies)
    for (const char* head : {"\x3f\x02", "\x00\x03", "\x04\x00", "\x10\x08"})
      seeds.push_back(std::string(head, 2) + body);
  return seeds;
}
