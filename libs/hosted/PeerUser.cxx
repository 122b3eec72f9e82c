#include "hosted/PeerUser.h"

#include <cstring>
#include <string>

#include "hosted/Bed.h"

namespace hosted {

namespace {

constexpr const char* kUserDataType = "connection-broker/common/user-data";
constexpr const char* kConditionsType = "security/principal/conditions";

plat::String optionalText(const BedMap& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return plat::String();
  const BedString& s = it->value->asString();
  return plat::String(s.value(), s.length());
}

}  // namespace

PeerUser::PeerUser(const BedMap& action) {
  bool haveUserData = false;
  for (const BedPtr& p : action.get("any/attributes").asSeq()) {
    const BedMap& attribute = p->asMap();
    const char* type = attribute.get("/type").asString().value();
    if (strcmp(type, kUserDataType) == 0) {
      displayName = optionalText(attribute, "cnn/principal-display-name");
      email = optionalText(attribute, "cnn/user-email");
      userName = optionalText(attribute, "cnn/user-name");
      auto a = attribute.find("cnn/user-anonymous");
      anonymous = a != attribute.end() && a->value->asBool().value();
      std::string shown;
      if (anonymous) {
        shown = "an anonymous user";
      } else if (!userName.isNull() && !email.isNull()) {
        shown = std::string(userName.str()) + " <" + email.str() + ">";
      } else if (!userName.isNull()) {
        shown = userName.str();
      } else if (!email.isNull()) {
        shown = email.str();
      }
      text = plat::String(shown.c_str());
      haveUserData = true;
    } else if (strcmp(type, kConditionsType) == 0) {
      conditions = bedSeqToStringSet(attribute.get("scy/conditions").asSeq());
    }
  }
  if (!haveUserData) throw plat::Exception("No user data");
}

}  // namespace hosted
