/*
 * Converts cloud groups between their one-line text and records, and keeps the list of them. The
 * list text is split at commas first and each entry at its colons afterwards, which is why a comma
 * inside a name has to be escaped. Parsing is lenient for the list and strict for an entry: a
 * malformed entry is logged and dropped while the others stay. Groups are addressed by index, and
 * an index holds only until the list changes.
 */
#include "cloudAuth/server/CloudSecurityPrincipal.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace cloudAuth {

namespace {

plat::LogSrc vlog("CloudSecurityPrincipal");

// Each scan runs left to right over the original text, so a replacement is
// never scanned again.
std::string replaceAll(const std::string& text, const char* from, const char* to) {
  std::string out;
  const size_t n = strlen(from);
  size_t pos = 0;
  for (;;) {
    // An empty "from" must not be passed: it would be found at pos with n = 0, and the loop would
    // never advance.
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + n;
  }
  out.append(text, pos, std::string::npos);
  return out;
}

// The cast matters: tolower() is undefined for negative values, which a plain char may hold for
// bytes above 127.
std::string lowerCase(std::string text) {
  for (char& c : text)
    c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CloudAuthGroup::CloudAuthGroup(const char* groupId, const char* displayName,
                               const kxauth::Permissions& permissions)
    : permissions_(permissions) {
  if (!groupId || !*groupId)
    throw plat::Exception("Invalid cloud auth group: groupId cannot be empty");
  if (!displayName || !*displayName)
    throw plat::Exception("Invalid cloud auth group: displayName cannot be empty");
  groupId_ = plat::String(lowerCase(groupId).c_str());
  displayName_ = plat::String(displayName);
}

// "AB1:Sales%2C North:EU:p" gives the id "ab1", the name "Sales, North:EU" and the permissions
// text "p".
bool CloudAuthGroup::parse(const char* entry) {
  if (!entry) return false;
  const std::string text(entry);
  const size_t first = text.find(':');
  const std::string id = text.substr(0, first);
  if (id.empty()) {
    vlog.error("Failed to parse cloud auth group: missing groupId");
    return false;
  }
  groupId_ = plat::String(lowerCase(id).c_str());
  if (first == std::string::npos) {
    vlog.error("Failed to parse cloud auth group: missing displayName and permissions");
    return false;
  }
  const std::string rest = text.substr(first + 1);
  const size_t last = rest.rfind(':');
  // "id:name" ends here for want of a second colon, and "id::p" because the name is empty (last is
  // 0).
  if (last == std::string::npos || last == 0) {
    vlog.error("Failed to parse cloud auth group: missing displayName");
    return false;
  }
  // "%2C" has to be decoded before "%25". A name that is literally "%2C" is written "%252C";
  // decoding "%25" first would turn that into "%2C" and then into a comma.
  displayName_ =
      plat::String(replaceAll(replaceAll(rest.substr(0, last), "%2C", ","), "%25", "%").c_str());
  const std::string perms = rest.substr(last + 1);
  permissions_.clear();
  // An empty permissions part is valid, so "id:name:" is accepted with the permissions just
  // cleared.
  if (!perms.empty()) {
    try {
      permissions_.parse(perms.c_str());
    } catch (kxauth::Permissions::ParseException&) {
      vlog.error("Failed to parse cloud auth group: invalid permissions string '%s'",
                 perms.c_str());
      return false;
    }
  }
  return true;
}

void CloudAuthGroup::format(plat::DString& out) const {
  // The reverse of parse(): "%" is escaped first, or the "%" of a fresh "%2C" would be escaped
  // again.
  const std::string name =
      replaceAll(replaceAll(displayName_.str(), "%", "%25"), ",", "%2C");
  out.append(groupId_.str());
  out += ':';
  out.append(name.c_str());
  out += ':';
  out.append(permissions_.toString());
}

void CloudSecurityPrincipal::parseGroups(const char* text) {
  // The old list goes even when the new text is null or empty.
  groups_.clear();
  if (!text || !*text) return;
  const std::string all(text);
  size_t pos = 0;
  for (;;) {
    const size_t comma = all.find(',', pos);
    const std::string entry = all.substr(pos, comma == std::string::npos ? comma : comma - pos);
    if (!entry.empty()) {
      auto group = std::make_unique<CloudAuthGroup>();
      if (group->parse(entry.c_str()))
        groups_.push_back(std::move(group));
      else
        vlog.error("Failed to parse cloud auth group: %s", entry.c_str());
    }
    if (comma == std::string::npos) break;
    // After a trailing comma pos equals the length; substr() allows that and yields an empty
    // entry, which is skipped.
    pos = comma + 1;
  }
  vlog.status("Loaded %d cloud auth groups", count());
}

plat::String CloudSecurityPrincipal::format() const {
  // No groups give a null string, not ""; parseGroups() reads either as an empty list.
  if (groups_.empty()) return plat::String();
  plat::DString out;
  for (size_t i = 0; i < groups_.size(); i++) {
    if (i) out += ',';
    groups_[i]->format(out);
  }
  return plat::String(out.str());
}

// Takes ownership and returns the new group's index. Duplicate identifiers are not refused;
// findGroup() then returns the earliest.
int CloudSecurityPrincipal::addGroup(std::unique_ptr<CloudAuthGroup> group) {
  PLAT_ASSERT(group);
  groups_.push_back(std::move(group));
  return count() - 1;
}

void CloudSecurityPrincipal::removeGroup(int index) {
  if (index < 0 || index >= count()) {
    vlog.error("Cannot remove cloud auth group at invalid index %d", index);
    return;
  }
  // Destroys the group, so references from group() to it end here, and later groups move down by
  // one index.
  groups_.erase(groups_.begin() + index);
}

// Unlike removeGroup(), a bad index is a caller's error here. The reference survives addGroup(),
// as the list holds pointers and the groups themselves do not move.
const CloudAuthGroup& CloudSecurityPrincipal::group(int index) const {
  PLAT_ASSERT(index >= 0 && index < count());
  return *groups_[size_t(index)];
}

int CloudSecurityPrincipal::findGroup(const char* groupId) const {
  if (!groupId) return -1;
  // Compares exact bytes against identifiers stored in lower case, so pass a lower-cased one:
  // "AB1" does not find "ab1".
  for (int i = 0; i < count(); i++)
    if (strcmp(groups_[size_t(i)]->groupId(), groupId) == 0) return i;
  return -1;
}

}  // namespace cloudAuth
