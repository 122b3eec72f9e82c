#include "smisc/CtrlProtocol.h"

#include "os/RuntimeFileName.h"
#include "plat/DString.h"
#include "plat/svc/paramFile.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace smisc {

plat::String ctrlCommsPath(bool serviceMode, const char* app, int first, int second) {
  return os::makeRuntimeFileName(kCtrlChannel, serviceMode ? "zelservice" : nullptr, app, first,
                                 second);
}

void writeParamLine(rdr::OutStream& out, const char* name, const char* value) {
  plat::writeParamLine(out, name, value);
}

void readParamText(rdr::InStream& in, plat::StrCaseMap& out) {
  // Collected first, so a re-run after a block starts from a clean map.
  plat::StrCaseMap lines;
  plat::DString line;
  while (!in.atEnd()) {
    const char* value = plat::readParamLine(in, line);
    const char* name = line.str();
    if (!name || !*name) continue;
    auto it = lines.find(name);
    if (it != lines.end()) lines.erase(it);
    lines.emplace(plat::String(name), plat::String(value));
  }
  out.swap(lines);
}

void writeDisconnClient(rdr::OutStream& out, const char* peer, const char* local) {
  out.writeString8(peer ? peer : "");
  out.writeString8(local ? local : "");
}

void readDisconnClient(rdr::InStream& in, std::string& peer, std::string& local) {
  peer = in.readStdString8();
  local = in.readStdString8();
}

void writeConnections(rdr::OutStream& out, const std::vector<ConnRecord>& conns) {
  size_t n = conns.size() > 0xffff ? 0xffff : conns.size();
  out.writeU16(uint16_t(n));
  for (size_t i = 0; i < n; i++) {
    const ConnRecord& c = conns[i];
    for (const std::string* s :
         {&c.user, &c.displayName, &c.peer, &c.local, &c.permissions, &c.accountType})
      out.writeString8(s->c_str());
  }
}

std::vector<ConnRecord> readConnections(rdr::InStream& in) {
  unsigned n = in.readU16();
  std::vector<ConnRecord> conns;
  for (unsigned i = 0; i < n; i++) {
    ConnRecord c;
    for (std::string* s :
         {&c.user, &c.displayName, &c.peer, &c.local, &c.permissions, &c.accountType})
      *s = in.readStdString8();
    conns.push_back(std::move(c));
  }
  return conns;
}

void writeAddClientResult(rdr::OutStream& out, const char* error) {
  out.writeU8(error ? 1 : 0);
  if (error) out.writeString8(error);
}

bool readAddClientResult(rdr::InStream& in, std::string& error) {
  error.clear();
  if (in.readU8() == 0) return false;
  error = in.readStdString8();
  return true;
}

void writeGetParamResult(rdr::OutStream& out, const char* value) {
  out.writeU8(value ? 1 : 0);
  if (value) out.writeString32(value);
}

bool readGetParamResult(rdr::InStream& in, std::string& value) {
  value.clear();
  if (in.readU8() == 0) return false;
  value = in.readStdString32(kMaxParamValue);
  return true;
}

}  // namespace smisc
