/*
 * Writes and reads connection records, removes them from a list and picks the user text to show.
 * The stream carries no field names, so write and read must keep the same order of the six texts.
 * Records are matched by their two endpoints alone; user and permissions may differ.
 */
#include "score/ConnInfo.h"

#include <cstring>

#include "loc/Localize.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "score/scoreMessages.h"
#include "sysauth/SecurityPrincipal.h"

namespace score {

namespace {

const int kRegistered = registerMessages();

// Two absent texts are equal; an absent and an empty text are not.
bool sameText(const plat::String& a, const plat::String& b) {
  // If either text is null, the answer is whether both are, so strcmp gets no null pointer.
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
  return strcmp(a.get(), b.get()) == 0;
}

struct KindText {
  const char* kind;
  const char* key;
};
const KindText kKindTexts[] = {
    {"Admin", "score_connectioninfo_adminuser"},
    {"ViewOnly", "score_connectioninfo_viewonlyuser"},
    {"InputOnly", "score_connectioninfo_inputonlyuser"},
    {"Standard", "score_connectioninfo_standarduser"},
    {"Guest", "score_connectioninfo_guestuser"},
    {"Anonymous", "score_connectioninfo_anonymoususer"},
};

}  // namespace

void ConnInfo::write(rdr::OutStream& os) const {
  os.writeString8(userName.str());
  os.writeString8(displayName.str());
  os.writeString8(peerEndpoint.str());
  os.writeString8(myEndpoint.str());
  os.writeString8(permissions.str());
  os.writeString8(userKind.str());
}

void ConnInfo::read(rdr::InStream& is) {
  // Read all six before replacing anything, so that a short record leaves
  // the old values.
  plat::String texts[6];
  for (plat::String& t : texts)
    t = is.readString8();
  userName = std::move(texts[0]);
  displayName = std::move(texts[1]);
  peerEndpoint = std::move(texts[2]);
  myEndpoint = std::move(texts[3]);
  permissions = std::move(texts[4]);
  userKind = std::move(texts[5]);
}

bool ConnInfo::sameConnection(const ConnInfo& other) const {
  return sameText(peerEndpoint, other.peerEndpoint) && sameText(myEndpoint, other.myEndpoint);
}

int ConnInfoList::remove(const ConnInfo& info) {
  for (size_t i = 0; i < size(); i++) {
    if ((*this)[i].sameConnection(info)) {
      // The index returned is the record's place before the removal; those behind it move down by
      // one.
      erase(begin() + long(i));
      return int(i);
    }
  }
  return -1;
}

plat::String getConnInfoLocUser(const ConnInfo& info) {
  (void)kRegistered;
  // A record without a kind shows the plain user name, as does one whose kind is not in the table;
  // kinds are compared with letter case.
  if (info.userKind.isNull()) return info.userName;
  const char* kind = info.userKind.get();
  if (strcmp(kind, "System") == 0) {
    try {
      // Building the principal from the name can raise; the record then falls back to the name as
      // it stands.
      sysauth::SecurityPrincipal principal(info.userName.str(), false);
      return principal.displayName();
    } catch (const plat::Exception&) {
      return info.userName;
    }
  }
  for (const KindText& k : kKindTexts)
    if (strcmp(kind, k.kind) == 0) return plat::String(loc::translate(k.key));
  return info.userName;
}

}  // namespace score
