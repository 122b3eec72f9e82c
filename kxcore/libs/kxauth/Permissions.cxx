#include "kxauth/Permissions.h"

#include <map>

#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/textUtils.h"

namespace kxauth {

namespace {

const int kTextsRegistered = registerMessages();

using Members = std::array<bool, Permissions::nCodes>;

// Process-wide, filled on the main thread during start-up and read later.
struct Registry {
  std::vector<PermissionDefn> defns;
  std::map<char, Members> groups;
  bool builtInsMade = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool isCode(char c) {
  return c >= Permissions::minCode && c < Permissions::minCode + Permissions::nCodes;
}

size_t indexOf(char c) {
  return size_t(c - Permissions::minCode);
}

void makeBuiltIns() {
  Registry& r = registry();
  if (r.builtInsMade) return;
  // Set first: defining the letters comes back here.
  r.builtInsMade = true;
  (void)kTextsRegistered;
  Permissions::definePermission('s', loc::translate("kxauth_permissions_view_desc"), "fdv",
                                nullptr);
  Permissions::definePermission('k', loc::translate("kxauth_permissions_keyevents_desc"), "fdi",
                                "AcceptKeyEvents");
  Permissions::definePermission('p', loc::translate("kxauth_permissions_ptrevents_desc"), "fdi",
                                "AcceptPointerEvents");
  Permissions::definePermission('c', loc::translate("kxauth_permissions_cuttext_desc"), "fdi",
                                "AcceptCutText,SendCutText");
  Permissions::definePermission('q', loc::translate("kxauth_permissions_noquery_desc"), "f",
                                nullptr);
}

}  // namespace

Permissions::ParseException::ParseException(const char* text) noexcept
    : plat::Exception(plat::kFmt, "Invalid permissions string: %s", text ? text : "") {
  setType("PermissionsParse");
}

Permissions::Permissions() {
  makeBuiltIns();
}

Permissions::Permissions(const char* text) : Permissions() {
  parse(text);
}

void Permissions::clear() {
  values_.fill(kUnset);
  text_ = plat::String();
  textGiven_ = false;
}

void Permissions::parse(const char* text) {
  clear();
  if (!text) return;
  makeBuiltIns();
  text_ = plat::String(text);
  textGiven_ = true;
  enum Mode { kGrant, kRemove, kDeny } mode = kGrant;
  bool plusSeen = false;
  const Registry& r = registry();
  for (const char* p = text; *p; p++) {
    const char c = *p;
    bool ok = true;
    if (c == '+') {
      ok = mode == kGrant && !plusSeen;
      plusSeen = true;
    } else if (c == '-') {
      ok = mode == kGrant;
      mode = kRemove;
    } else if (c == '!') {
      ok = mode != kDeny;
      mode = kDeny;
    } else if (c == '0') {
      // The empty set.
    } else if (isCode(c)) {
      const uint32_t v = mode == kGrant ? kGranted : mode == kRemove ? kUnset : kDenied;
      auto group = r.groups.find(c);
      if (group != r.groups.end()) {
        for (int i = 0; i < nCodes; i++)
          if (group->second[size_t(i)]) values_[size_t(i)] = v;
      } else {
        values_[indexOf(c)] = v;
      }
    } else {
      ok = false;
    }
    if (!ok) {
      // A caller that kept the set must not keep what came before the fault.
      ParseException e(text);
      clear();
      throw e;
    }
  }
}

plat::String Permissions::canonicalText() const {
  plat::DString out;
  for (int i = 0; i < nCodes; i++)
    if (values_[size_t(i)] == kGranted) out += char(minCode + i);
  bool anyDenied = false;
  for (int i = 0; i < nCodes; i++) {
    if (values_[size_t(i)] != kDenied) continue;
    if (!anyDenied) out += '!';
    anyDenied = true;
    out += char(minCode + i);
  }
  return plat::String(out.str());
}

const char* Permissions::toString() const {
  if (text_.isNull()) text_ = canonicalText();
  return text_.str();
}

const char* Permissions::toString() {
  return static_cast<const Permissions*>(this)->toString();
}

void Permissions::canonicalise() {
  text_ = canonicalText();
  textGiven_ = true;
}

uint32_t Permissions::value(char letter) const {
  return isCode(letter) ? values_[indexOf(letter)] : uint32_t(kUnset);
}

void Permissions::set(char letter, Value v) {
  if (!isCode(letter)) return;
  values_[indexOf(letter)] = v;
  // The text no longer says what the set holds.
  text_ = plat::String();
  textGiven_ = false;
}

bool Permissions::anyGranted() const {
  for (uint32_t v : values_)
    if (v == kGranted) return true;
  return false;
}

bool Permissions::allowsInput() const {
  return granted('k') || granted('p');
}

void Permissions::merge(const Permissions& other) {
  const auto before = values_;
  for (size_t i = 0; i < size_t(nCodes); i++) {
    if (other.values_[i] == kDenied)
      values_[i] = kDenied;
    else if (other.values_[i] == kGranted && values_[i] == kUnset)
      values_[i] = kGranted;
  }
  if (values_ == before) return;
  if (values_ == other.values_ && other.textGiven_) {
    text_ = other.text_;
    textGiven_ = true;
  } else {
    text_ = plat::String();
    textGiven_ = false;
  }
}

void Permissions::restrictTo(const Permissions& other) {
  const auto before = values_;
  for (size_t i = 0; i < size_t(nCodes); i++) {
    if (other.values_[i] == kDenied)
      values_[i] = kDenied;
    else if (other.values_[i] == kUnset && values_[i] == kGranted)
      values_[i] = kUnset;
  }
  if (values_ == before) return;
  if (values_ == other.values_ && !other.text_.isNull()) {
    text_ = other.text_;
    textGiven_ = true;
  } else {
    text_ = plat::String();
    textGiven_ = false;
  }
}

bool Permissions::equalText(const Permissions& other) const {
  return plat::compareStrings(toString(), other.toString()) == 0;
}

bool Permissions::equalValues(const Permissions& other) const {
  return values_ == other.values_;
}

bool Permissions::sameGrants(const Permissions& other) const {
  for (size_t i = 0; i < size_t(nCodes); i++)
    if ((values_[i] == kGranted) != (other.values_[i] == kGranted)) return false;
  return true;
}

bool Permissions::coveredBy(const Permissions& other) const {
  for (size_t i = 0; i < size_t(nCodes); i++) {
    if (values_[i] == kGranted && other.values_[i] != kGranted) return false;
    if (values_[i] == kDenied && other.values_[i] != kDenied) return false;
  }
  return true;
}

const char* Permissions::describe(const Permissions& set) {
  if (!set.anyGranted()) return loc::translate("kxauth_permissions_desc_noaccess");
  struct Group {
    const char* letter;
    const char* key;
  };
  static const Group kGroups[] = {
      {"f", "kxauth_permissions_desc_full"},
      {"d", "kxauth_permissions_desc_defaults"},
      {"v", "kxauth_permissions_desc_viewonly"},
      {"i", "kxauth_permissions_desc_inputonly"},
  };
  for (const Group& g : kGroups)
    if (set.sameGrants(Permissions(g.letter))) return loc::translate(g.key);
  return nullptr;
}

plat::String Permissions::describeText(const char* text) {
  const char* found = nullptr;
  try {
    found = describe(Permissions(text));
  } catch (ParseException&) {
  }
  if (found) return plat::String(found);
  return plat::String(plat::DString(plat::kFmt, "%s (%s)",
                                    loc::translate("kxauth_permissions_desc_custom"),
                                    text ? text : "")
                          .str());
}

void Permissions::definePermission(char code, const char* description, const char* groups,
                                   const char* params) {
  makeBuiltIns();
  Registry& r = registry();
  const auto& permissionGroupDefns = r.groups;
  PLAT_ASSERT(code >= minCode && code < minCode + nCodes &&
              permissionGroupDefns.find(code) == permissionGroupDefns.end());
  PLAT_ASSERT(!lookupPermissionDefn(code));
  PermissionDefn d;
  d.code = code;
  d.description = plat::String(description);
  if (params) {
    const char* start = params;
    for (const char* p = params;; p++) {
      if (*p == ',' || *p == '\0') {
        d.params.emplace_back(start, int(p - start));
        if (!*p) break;
        start = p + 1;
      }
    }
  }
  auto q = r.defns.begin();
  while (q != r.defns.end() && q->code != 'q')
    ++q;
  r.defns.insert(q, std::move(d));
  for (const char* g = groups ? groups : ""; *g; g++) {
    Members& m = r.groups[*g];
    m[indexOf(code)] = true;
  }
}

void Permissions::undefinePermission(char code) {
  Registry& r = registry();
  std::erase_if(r.defns, [code](const PermissionDefn& d) { return d.code == code; });
  if (!isCode(code)) return;
  for (auto& [letter, members] : r.groups)
    members[indexOf(code)] = false;
}

const PermissionDefn* Permissions::lookupPermissionDefn(char code) {
  makeBuiltIns();
  for (const PermissionDefn& d : registry().defns)
    if (d.code == code) return &d;
  return nullptr;
}

const std::vector<PermissionDefn>& Permissions::definitions() {
  makeBuiltIns();
  return registry().defns;
}

}  // namespace kxauth
