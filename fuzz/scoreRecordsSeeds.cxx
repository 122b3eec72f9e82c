// Seeds of the record harness: well-formed connection and status node
// records.

#include <string>
#include <vector>

#include "rdr/MemOutStream.h"
#include "score/ConnInfo.h"
#include "score/StatusDbNode.h"

namespace {

// Supplies the record harness with inputs that its readers can start from. Each is a selector
// byte, 0 for a connection record or 1 for a status node, followed by what the record's own write
// method puts out. The same object is written, filled in further and written again, so small and
// full forms both appear.
template <typename Record>
std::string written(char selector, const Record& r) {
  rdr::MemOutStream out;
  r.write(out);
  return std::string(1, selector) + std::string(out.data(), size_t(out.length()));
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> pool;
  score::ConnInfo info;
  pool.push_back(written('\0', info));
  info.userName.assign("alice");
  info.displayName.assign("Alice's laptop");
  info.peerEndpoint.assign("[2001:db8::7]::51234");
  info.myEndpoint.assign("192.0.2.1::5900");
  info.permissions.assign("skp");
  info.userKind.assign("System");
  pool.push_back(written('\0', info));

  score::StatusDbNode root("Info", 1, nullptr);
  pool.push_back(written('\1', root));
  // The references point into the tree under root, so what is set through them is part of the
  // record written below.
  score::StatusDbNode& dgn = root.child("Dgn", 1, nullptr, false);
  dgn.setText("Diagnostics");
  score::StatusDbNode& system = dgn.child("System", 2, nullptr, false);
  system.setData("data", "Debian GNU/Linux 12 (Linux 6.1.0) on 6.1.0\n- Hostname: h");
  system.setData("text", "Système");
  dgn.child("Server", 1, nullptr, false).child("Listeners", 3, nullptr, false).setText("5900");
  root.child("Dlg", 2, nullptr, false);
  pool.push_back(written('\1', root));
  score::StatusDbNode event("Zeroconf", 2, nullptr);
  // Each key doubles as its value, which gives every entry a distinct text.
  for (const char* key : {"title", "description", "solution", "recovery", "recFlags", "resolver"})
    event.setData(key, key);
  pool.push_back(written('\1', event));
  return pool;
}
