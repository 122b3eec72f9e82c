// Seeds of the side-channel harness: every command of the UI program, alone
// and in a row, split at several points.

#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

std::vector<std::string> fuzzSeeds();

namespace {

std::string frame(const std::string& name, const std::vector<std::string>& strings) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8(name.c_str());
  for (const std::string& s : strings) {
    v4.writeU8(uint8_t(s.size()));
    v4.writeBytes(s.data(), int(s.size()));
  }
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::vector<std::string> messages = {
      frame("disconnClient", {"10.0.0.2::50122", "10.0.0.1::5900"}),
      frame("disconnClient", {"", ""}),
      frame("uiLocale", {"fr_FR"}),
      frame("reload", {}),
      frame("updateStatus", {}),
      frame("uiActivated", {}),
      frame("requestOptions", {}),
      frame("quit", {}),
      frame("StatusDbInfo", {"x"}),
  };
  std::vector<std::string> pool;
  std::string all;
  for (const std::string& m : messages) {
    for (char split : {'\0', '\x40', '\x80', '\xff'})
      pool.push_back(std::string(1, split) + m);
    all += m;
  }
  pool.push_back(std::string(1, '\x80') + all);
  // A long body that spans frames.
  pool.push_back(std::string(1, '\x10') + frame("disconnClient", {std::string(255, 'p'), "l"}));
  return pool;
}
