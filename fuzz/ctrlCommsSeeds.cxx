// Seeds of the control-channel harness: each request with a valid body.

#include <string>
#include <vector>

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
  };
}
