// Seeds of the control-channel harness: each request with a valid body.

#include <string>
#include <vector>

namespace {

// One frame in the channel's framing: 16-bit size, the top bit marking the
// last frame of a message.
std::string frame(bool last, const std::string& payload) {
  const unsigned v = unsigned(payload.size()) | (last ? 0x8000u : 0u);
  return std::string(1, char(v >> 8)) + char(v & 0xFF) + payload;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  auto msg = [](int index, const std::string& body) { return std::string(1, char(index)) + body; };
  return {
      msg(0, ""),
      msg(2, ""),
      msg(3, ""),
      msg(4, ""),
      msg(5, ""),
      msg(6, std::string("\x0b") + "10.0.0.2::1" + "\x0b" + "10.0.0.1::2"),
      msg(6, std::string("\0\0", 2)),
      msg(7, std::string("\0", 1)),
      msg(7, std::string("\x0d") + "CtrlTestValue"),
      msg(9, "Desktop=a\\nb\\rc\\\\d\nNoSuchName=1\nFlag\n"),
      msg(10, ""),
      msg(12, std::string("\x0e") + "localhost::5500"),
      msg(14, std::string("\x09") + "Desktop  "),
      // Two messages in raw framing, the second cut short.
      std::string("\x80") + std::string("\x80\x0e\x0dverifyChannel\x80\x0a\x09getConfig", 28),
      // A name read whole, then a longer one whose frame ends part-way
      // with no further frame: the read waits, and is run again at the end
      // of the stream.
      std::string("\x80") + frame(true, char(100) + std::string(100, 'a')) +
          frame(false, char(127) + std::string(110, 'b')),
      // The same with the second name's message ending early.
      std::string("\x80") + frame(true, char(100) + std::string(100, 'a')) +
          frame(true, char(127) + std::string(110, 'b')),
  };
}
