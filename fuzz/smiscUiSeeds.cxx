// Seeds of the server modules' UI-channel harness: each message a module
// reads, valid and at its limits, alone and in a row, for its channel.

#include <cstdint>
#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string frame(const std::string& name, const std::string& body) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8(name.c_str());
  v4.writeBytes(body.data(), int(body.size()));
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

std::string u32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string cut(const std::string& text) {
  return frame("serverCutText", u32(uint32_t(text.size())) + text);
}

std::string result(uint32_t seq, const std::string& perms, bool byUser) {
  return frame("result", u32(seq) + std::string(1, char(perms.size())) + perms +
                             std::string(1, char(byUser ? 1 : 0)));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  // The first byte: channel in the low nibble, split in the high one.
  const char ui = 0x00, query = 0x01;
  const std::vector<std::pair<char, std::string>> messages = {
      {ui, cut("")},
      {ui, cut("clipboard text")},
      {ui, cut(std::string(40000, 'x'))},
      {ui, frame("serverCutText", u32(0x80000000u) + "abc")},
      {ui, frame("serverCutText", u32(0x7FFFFFFFu) + "abc")},
      {ui, frame("serverCutText", u32(262145) + std::string(100, 'y'))},
      {ui, frame("bell", "")},
      {ui, cut("one") + frame("bell", "") + cut("two")},
      {ui, frame("resolveEvent", "\3Ev1")},
      {ui, frame("resolveEvent", "")},
      {ui, frame("resolveEvent", "\xff" + std::string(255, '/'))},
      {ui, frame("GuestLoginEnable", "\1")},
      {ui, frame("GuestLoginEnable", "")},
      {ui, frame("GuestLoginEnable", std::string(1, '\0')) + frame("GuestLoginEnable", "\1")},
      {query, result(0, "f", true)},
      {query, result(0, "", false)},
      {query, result(7, "dv", true)},
      {query, result(0, "-k!p+q", true)},
      {query, result(0, std::string(255, 'z'), true)},
      {query, result(0, "f", true) + result(1, "v", false)},
  };
  std::vector<std::string> seeds;
  for (const auto& [channel, bytes] : messages)
    for (int split : {0, 5, 10, 15})
      seeds.push_back(std::string(1, char(channel | char(split << 4))) + bytes);
  return seeds;
}
