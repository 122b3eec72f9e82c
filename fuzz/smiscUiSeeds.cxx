// Seeds of the server modules' UI-channel harness: each message a module
// reads, valid and at its limits, alone and in a row, for its channel.

#include <cstdint>
#include <string>
#include <vector>

#include "WireMessage.h"

// Builds inputs of one selector byte followed by one or more framed UI messages. Small helpers
// encode the message bodies, wireMessage frames them, and a table pairs each byte sequence with
// the channel whose modules read it. The last step repeats each table entry with four split
// positions, so the same messages reach the readers whole and in two parts.
std::vector<std::string> fuzzSeeds();

namespace {

using rdrtest::wireMessage;

// Big-endian: 262145 (0x00040001) becomes 00 04 00 01.
std::string u32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// The announced length matches the text here; the seeds whose length must disagree call
// wireMessage themselves.
std::string cut(const std::string& text) {
  return wireMessage("serverCutText", u32(uint32_t(text.size())) + text);
}

// The length of perms goes into a single byte, so 255 characters is the longest that fits.
// result(7, "dv", true) has the body 00 00 00 07 02 'd' 'v' 01.
std::string result(uint32_t seq, const std::string& perms, bool byUser) {
  return wireMessage("result", u32(seq) + std::string(1, char(perms.size())) + perms +
                                   std::string(1, char(byUser ? 1 : 0)));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  // The first byte: channel in the low nibble, split in the high one.
  const char ui = 0x00, query = 0x01;
  // Three clipboard entries announce far more than they carry: 0x80000000 is negative as a signed
  // 32-bit value, 0x7FFFFFFF is the largest positive one, and 262145 is 256 KiB plus one.
  const std::vector<std::pair<char, std::string>> messages = {
      {ui, cut("")},
      {ui, cut("clipboard text")},
      {ui, cut(std::string(40000, 'x'))},
      {ui, wireMessage("serverCutText", u32(0x80000000u) + "abc")},
      {ui, wireMessage("serverCutText", u32(0x7FFFFFFFu) + "abc")},
      {ui, wireMessage("serverCutText", u32(262145) + std::string(100, 'y'))},
      {ui, wireMessage("bell", "")},
      {ui, cut("one") + wireMessage("bell", "") + cut("two")},
      {ui, wireMessage("resolveEvent", "\3Ev1")},
      {ui, wireMessage("resolveEvent", "")},
      {ui, wireMessage("resolveEvent", "\xff" + std::string(255, '/'))},
      {ui, wireMessage("GuestLoginEnable", "\1")},
      {ui, wireMessage("GuestLoginEnable", "")},
      {ui, wireMessage("GuestLoginEnable", std::string(1, '\0')) +
               wireMessage("GuestLoginEnable", "\1")},
      {query, result(0, "f", true)},
      {query, result(0, "", false)},
      {query, result(7, "dv", true)},
      {query, result(0, "-k!p+q", true)},
      {query, result(0, std::string(255, 'z'), true)},
      {query, result(0, "f", true) + result(1, "v", false)},
  };
  std::vector<std::string> seeds;
  // The harness splits at body * nibble / 15, so these values put nothing, a third, two thirds or
  // all of the body into the first write. Channel 1 with split 15 gives the first byte 0xF1.
  for (const auto& [channel, bytes] : messages)
    for (int split : {0, 5, 10, 15})
      seeds.push_back(std::string(1, char(channel | char(split << 4))) + bytes);
  return seeds;
}
