// Seeds of the side-channel harness: every command of the UI program, alone
// and in a row, split at several points.

#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/MonitorInfo.h"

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

// One frame in the channel's framing: 16-bit size, the top bit marking the
// last frame of a message.
std::string rawFrame(bool last, const std::string& payload) {
  const unsigned v = unsigned(payload.size()) | (last ? 0x8000u : 0u);
  return std::string(1, char(v >> 8)) + char(v & 0xFF) + payload;
}

// A desktop side's report of count monitors.
std::string monitorsUpdated(int count, const char* lock, const char* current) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8("monitorsUpdated");
  v4.writeU8(uint8_t(count));
  for (int i = 0; i < count; i++) {
    rfb::MonitorInfo m;
    m.flag1 = i == 0;
    m.number = uint32_t(i + 1);
    m.area[2] = 1920;
    m.area[3] = 1080;
    m.id = std::string(1, char('A' + i));
    m.name = "Monitor";
    m.write(v4);
  }
  v4.writeString8(lock);
  v4.writeString8(current);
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
      frame("parloGenerate", {}),
      frame("refreshCloudStatus", {}),
      frame("refreshCloudStatus", {std::string(1, '\1')}),
      frame("parloQueryResult", {"v", std::string(1, '\1')}),
      frame("parloQueryResult", {"v?", std::string(1, '\1')}),
      frame("parloQueryResult", {"", std::string(1, '\0')}),
      frame("parloQueryResult", {"dkp"}),
  };
  std::vector<std::string> pool;
  std::string all;
  for (const std::string& m : messages) {
    for (char split : {'\0', '\x40', '\x80', '\xfe'})
      pool.push_back(std::string(1, split) + m);
    all += m;
  }
  pool.push_back(std::string(1, '\x80') + all);
  // A long body that spans frames.
  pool.push_back(std::string(1, '\x10') + frame("disconnClient", {std::string(255, 'p'), "l"}));
  // Odd first bytes: the monitor reports.
  const std::string reports[] = {monitorsUpdated(0, "", ""), monitorsUpdated(1, "", "A"),
                                 monitorsUpdated(2, "", "B"), monitorsUpdated(3, "Locked", "C"),
                                 monitorsUpdated(2, "", "A") + monitorsUpdated(2, "", "B")};
  for (const std::string& r : reports)
    for (char split : {'\x01', '\x41', '\x81', '\xff'})
      pool.push_back(std::string(1, split) + r);
  // A name read whole, then a longer one whose first frame ends part-way,
  // the input split after that frame, on either reader: the name's read
  // waits for the next frame and runs again.
  const std::string first = frame(std::string(100, 'a'), {});
  const std::string cut = first + rawFrame(false, char(127) + std::string(60, 'b')) +
                          rawFrame(true, std::string(67, 'b'));
  for (int half : {0, 1}) {
    for (size_t after : {size_t(0), size_t(30)}) {
      const size_t target = first.size() + 2 + 61 + after;
      int k = 0;
      while (k < 127 && cut.size() * size_t(k) / 127 < target)
        k++;
      pool.push_back(std::string(1, char(k << 1 | half)) + cut);
    }
  }
  return pool;
}
