// Seeds of the coprocess's security-handler harness: whole phases of the
// classic password and of the type without authentication as the relay
// sends them, abandons, and messages out of place.

#include <string>
#include <vector>

#include "RfbTestClient.h"
#include "rdr/MemOutStream.h"
#include "rfb/Connection.h"
#include "rfb/SecNums.h"

using rfbtest::Bytes;

namespace {

std::string record(unsigned kind, const std::string& body) {
  return Bytes().u8(kind).u16(unsigned(body.size())).raw(body).s;
}

// A "SecIpc" body of a viewer of version major.minor, offered types.
std::string secIpc(const char* name, int major, int minor, std::vector<uint32_t> types,
                   bool flag) {
  struct Record : rfb::Connection {
    Record() : rfb::Connection(nullptr) {}
    void suspendMsgs(bool) override {}
  } conn;
  conn.majorVersion = conn.clientMajor = conn.sentMajor = major;
  conn.minorVersion = conn.clientMinor = conn.sentMinor = minor;
  rdr::MemOutStream os;
  os.writeString8(name);
  conn.serialize(os);
  os.writeU8(flag ? 1 : 0);
  if (flag) os.writeString8("requiresEnc");
  rfb::SecNums nums;
  for (uint32_t t : types)
    nums.push_back(t);
  nums.write(os);
  os.writeU16(uint16_t(types.size()));
  for (size_t i = 0; i < types.size(); i++)
    os.writeString8(types[i] == 2 ? "ZelAuth" : "None");
  rfb::SecNums().write(os);
  os.writeU16(0);
  rfb::SecNums().write(os);
  os.writeU16(1);  // one flow of one step
  os.writeU16(1);
  os.writeU16(1);
  os.writeString8("SystemAuth");
  os.writeU16(0);
  return std::string(os.data(), size_t(os.length()));
}

std::string data(const std::string& bytes) {
  return std::string(1, '\0') + bytes;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds;
  const std::string classic = secIpc("SecIpcF", 3, 8, {2, 1}, false);
  // The classic password: the choice, then a response of 16 bytes.
  seeds.push_back(record(0, classic) + record(1, data("")) + record(1, data("\x02")) +
                  record(1, data(std::string(16, 'r'))));
  // No authentication, and a version 3.3 viewer told its type.
  seeds.push_back(record(0, secIpc("SecIpcF", 3, 8, {1}, true)) + record(1, data("")) +
                  record(1, data("\x01")));
  seeds.push_back(record(0, secIpc("SecIpcF", 3, 3, {1}, false)) + record(1, data("")));
  // Generations 4 and 5.
  seeds.push_back(record(0, secIpc("SecIpcF", 4, 1, {2}, false)) + record(1, data("")) +
                  record(1, data("\x02")));
  seeds.push_back(record(0, secIpc("SecIpcF", 5, 0, {1}, false)) + record(1, data("")));
  // Two phases at once, an abandon, a stray name, a key request.
  seeds.push_back(record(0, classic) + record(0, secIpc("SecIpcG", 3, 8, {1}, false)) +
                  record(1, data("")) + record(2, data("")) + record(2, std::string(1, '\1')) +
                  record(1, data("\x02")) + record(3, ""));
  seeds.push_back(record(1, data("xyz")) + record(0, classic.substr(0, 40)) +
                  record(1, "") + record(3, ""));
  return seeds;
}
