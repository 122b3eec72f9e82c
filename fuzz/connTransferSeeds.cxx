// Seeds of the connection-transfer harness: a fresh connection's request,
// the same without its descriptor, the bound and a quit byte; requests
// with a real connection state that carry sessions, whole and broken; and
// requests for an association with its saved state, whole and broken, on
// the right and the wrong kind of socket.

#include <cstdint>
#include <string>
#include <vector>

#include "io/PortDgramSwitch.h"
#include "io/sctp/SctpIo.h"
#include "rdr/MemOutStream.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"

namespace {

// quit, type 0, no flags, no unread bytes, a fresh connection's state (the
// capabilities, versions, view rectangle and state words as a sender writes
// them), no session.
std::string body(char quit) {
  std::string b;
  b.push_back(quit);
  b.append(4, '\0');                // type 0
  b.push_back('\0');                // no flags
  b.append(4, '\0');                // no unread bytes
  b.append(std::string(64, '\0'));  // connection state, mostly zero
  b.push_back('\0');                // no session
  return b;
}

std::string u32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(char((v >> shift) & 0xff));
  return s;
}

std::string shortText(const std::string& t) {
  return std::string(1, char(t.size())) + t;
}

// The head of a request whose connection state a real connection wrote,
// up to the has-session byte.
std::string realHead() {
  struct Fresh : rfb::SConnection, rfb::SConnCallback {
    Fresh() : rfb::SConnection(this) {}
    void suspendMsgs(bool) override {}
  } fresh;
  rdr::MemOutStream os;
  fresh.serialize(os);
  std::string b(1, '\0');
  b += u32(0);
  b.push_back('\0');
  b += u32(0);
  b.append(static_cast<const char*>(os.data()), os.length());
  return b;
}

// name, permission text, guest, texts.
std::string session(const std::string& name, const std::string& perms) {
  return u32(uint32_t(name.size())) + name + shortText(perms) + '\0' + '\1' +
         shortText("SystemAuth");
}

// An association's saved state as a sender writes it (one that has not
// begun, with ports 5000 and 9899).
std::string associationState() {
  io::SctpIo association(5000, 9899);
  rdr::MemOutStream os;
  association.saveState(os);
  return std::string(static_cast<const char*>(os.data()), os.length());
}

std::string withByte(std::string s, size_t at, char v) {
  if (at < s.size()) s[at] = v;
  return s;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  const std::string head = realHead();
  const std::string whole = session("root", "v");
  // quit 0, type 1, the saved association; then the connection's state.
  const std::string association = std::string(1, '\0') + u32(1) + associationState();
  const std::string tail = head.substr(10);
  return {
      std::string(1, '\3') + body('\0'),
      std::string(1, '\3') + body('\1'),
      std::string(1, '\2') + body('\0'),
      std::string(1, '\1') + std::string("\xC0\xCC\x8F\xF2\x00\x10\x00\x01", 8),
      std::string(1, '\1') + std::string("\xC0\xCC\x8F\xF3\x00\x00\x00\x04quit", 12),
      std::string(1, '\3') + std::string(1, '\0') + std::string("\0\0\0\1", 4),
      std::string(1, '\3') + head + '\0',
      std::string(1, '\3') + head + '\1' + whole,
      std::string(1, '\3') + head + '\1' + session("", "f"),
      std::string(1, '\3') + head + '\1' + session("root", "v!?"),
      std::string(1, '\3') + head + '\1' + whole.substr(0, whole.size() - 4),
      std::string(1, '\3') + head + '\1' + u32(0xFFFFFFFFu),
      std::string(1, '\3') + head + '\2' + whole,
      std::string(1, '\7') + association + tail + '\0',
      std::string(1, '\7') + association + tail + '\1' + whole,
      std::string(1, '\3') + association + tail + '\0',
      std::string(1, '\7') + head + '\0',
      std::string(1, '\7') + association.substr(0, association.size() / 2),
      std::string(1, '\7') + withByte(association, 9, '\x09') + tail + '\0',
      std::string(1, '\7') + withByte(withByte(association, 19, '\0'), 20, '\0') + tail + '\0',
  };
}
