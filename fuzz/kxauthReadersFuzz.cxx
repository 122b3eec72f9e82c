// Fuzz harness: the authentication framework's readers of outside input.
//
// Byte 0 picks the reader, the rest is its input:
//   0 kxauth::AuthRequestList::read (offer lists, as a viewer's peer sends)
//   1 kxauth::SAuthFlows::read (flows handed to the root coprocess)
//   2 kxauth::SSessionWithPerms::readFrom (sessions of a connection transfer)
//   3 kxauth::Permissions::parse (permission texts of the configuration)
//   4 rfb::parseSecTypes (SecurityTypes texts)
//   5 svr::SAuthentication::parseChains, strict and not (Authentication texts)
// What a reader accepts must write back and read again to the same value;
// nothing may stop the process.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kxauth/AuthRequest.h"
#include "kxauth/Permissions.h"
#include "kxauth/SAuthFlows.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "plat/textUtils.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/secTypes.h"
#include "svr/SAuthentication.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::string bytesOf(rdr::MemOutStream& os) {
  return std::string(os.data() ? os.data() : "", size_t(os.length()));
}

void authRequests(const std::string& in) {
  rdr::MemInStream is(in.data(), int(in.size()));
  kxauth::AuthRequestList list;
  list.read(is);
  rdr::MemOutStream os;
  list.write(os);
  // Exactly the bytes that were read.
  check(bytesOf(os) == in.substr(0, in.size() - size_t(is.nUnread())));
}

void flows(const std::string& in) {
  rdr::MemInStream is(in.data(), int(in.size()));
  kxauth::SAuthFlows flows;
  flows.read(is);
  rdr::MemOutStream os;
  flows.write(os);
  kxauth::SAuthFlows again;
  const std::string written = bytesOf(os);
  rdr::MemInStream back(written.data(), int(written.size()));
  again.read(back);
  check(again.size() == flows.size());
  for (size_t i = 0; i < flows.size(); i++) {
    check(again[i].size() == flows[i].size());
    for (size_t j = 0; j < flows[i].size(); j++)
      check(again[i][j].method == (flows[i][j].method & 0xffff));
  }
}

void session(const std::string& in) {
  rdr::MemInStream is(in.data(), int(in.size()));
  kxauth::SSessionWithPerms s;
  s.readFrom(is);
  rdr::MemOutStream os;
  try {
    s.writeTo(os);
  } catch (plat::Exception&) {
    return;  // repaired texts may outgrow the form; refused, not cut
  }
  const std::string written = bytesOf(os);
  rdr::MemInStream back(written.data(), int(written.size()));
  kxauth::SSessionWithPerms again;
  again.readFrom(back);
  check(plat::compareStrings(again.name.str(), s.name.str()) == 0);
  check(again.texts.size() == s.texts.size());
  check(again.permissions.equalValues(s.permissions));
  check(again.guest == s.guest);
}

void permissions(const std::string& in) {
  kxauth::Permissions p;
  try {
    p.parse(in.c_str());
  } catch (kxauth::Permissions::ParseException&) {
    check(!p.anyGranted());
    return;
  }
  kxauth::Permissions canonical(p);
  canonical.canonicalise();
  kxauth::Permissions again(canonical.toString());
  check(again.equalValues(p));
  (void)kxauth::Permissions::describeText(in.c_str());
}

void secTypes(const std::string& in) {
  std::vector<uint32_t> list;
  rfb::parseSecTypes(in.c_str(), list);
  for (uint32_t t : list)
    check(rfb::secTypeNum(rfb::secTypeName(t).str()) == t);
}

void chains(const std::string& in) {
  kxauth::SAuthFlows lax = svr::SAuthentication::parseChains(in.c_str(), false);
  try {
    kxauth::SAuthFlows strict = svr::SAuthentication::parseChains(in.c_str(), true);
    check(strict.size() == lax.size());
  } catch (plat::Exception&) {
  }
  const plat::String text = svr::SAuthentication::formatChains(lax);
  check(svr::SAuthentication::parseChains(text.str(), false).size() == lax.size());
}

struct Setup {
  Setup() {
    svr::SAuthentication::setMethodAvailable("SystemAuth", 1, true);
    svr::SAuthentication::setMethodAvailable("ZelAuth", 1, true);
    svr::SAuthentication::setMethodAvailable("Radius", 2, true);
    svr::SAuthentication::setMethodAvailable("Certificate", 3, true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  // Texts end at their first NUL, as in the configuration.
  const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 6) {
      case 0:
        authRequests(in);
        break;
      case 1:
        flows(in);
        break;
      case 2:
        session(in);
        break;
      case 3:
        permissions(in);
        break;
      case 4:
        secTypes(in);
        break;
      default:
        chains(in);
        break;
    }
  } catch (plat::Exception&) {
    // Short input and refused values are the readers' answers.
  }
  return 0;
}
