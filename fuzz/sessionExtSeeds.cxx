// Seeds of the session-extension harness: each message of the three
// extensions and of the UI program, valid and at its limits, alone and in
// a row.

#include <cstdint>
#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

namespace {

std::string u16(unsigned v) {
  return std::string{char(v >> 8), char(v)};
}

std::string u32(uint32_t v) {
  return u16(v >> 16) + u16(v & 0xffff);
}

// One record of the harness's input.
std::string rec(unsigned kind, const std::string& body) {
  return std::string(1, char(kind)) + u16(unsigned(body.size())) + body;
}

std::string chatText(const std::string& text) {
  return rec(0, std::string(1, '\1') + u32(uint32_t(text.size())) + text);
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string ask = "\x01";  // RecordQuery on
  return {
      "\x00" + rec(0, "\x00") + chatText("hello") + rec(0, "\x03") + rec(0, "\x02"),
      "\x00" + chatText(std::string(1024, 'x')),
      "\x00" + chatText(std::string(1025, 'x')),
      "\x00" + rec(0, std::string(1, '\1') + u32(0xFFFFFFFFu)),
      "\x00" + rec(3, std::string("\x00\x01", 2)) + rec(3, std::string("\x01\x01", 2)) +
          rec(3, std::string("\x00\x00", 2)),
      ask + rec(1, "\x02" + u16(7)) + rec(4, "\x00\x01") + rec(4, "\x02text") +
          rec(3, std::string("\x02\x01\x01", 3)) + rec(3, std::string("\x02\x01\x00", 3)),
      ask + rec(1, "\x02" + u16(1)) + rec(1, "\x02" + u16(2)) + rec(1, "\x03"),
      "\x00" + rec(1, "\x01\x01") + rec(3, "\x03") + rec(1, "\x01\x00") + rec(1, "\x09"),
      "\x00" + rec(2, "\x00") + rec(4, "\x01\x01") + rec(2, "\x01") + rec(2, ""),
      "\x02" + rec(2, "\x01") + rec(2, "\x00") + rec(4, "\x00\x00"),
      ask + rec(3, std::string("\x02\x00\x00", 3)) + rec(1, "\x02" + u16(3)) +
          rec(3, std::string("\x02", 1)),
  };
}
