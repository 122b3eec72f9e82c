#include "kxauth/SSessionWithPerms.h"
#include "kxauth/impl/readInto.h"

#include <algorithm>
#include <string>

#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace kxauth {

namespace {

const int kTextsRegistered = registerMessages();

constexpr int kMaxShortText = 255;

// A u8-length text, with its UTF-8 repaired.
plat::String readShortText(rdr::InStream& is) {
  const int len = is.readU8();
  std::string raw(size_t(len), '\0');
  readInto(is, raw.data(), len);
  return plat::String::adopt(plat::utf8Repair(raw.data(), raw.data() + len));
}

// A u8-length text, cut to 255 bytes.
void writeShortText(rdr::OutStream& os, const char* text) {
  const int len = std::min(plat::strLen(text), kMaxShortText);
  os.writeU8(uint8_t(len));
  os.writeBytes(text ? text : "", len);
}

}  // namespace

SSessionWithPerms::SSessionWithPerms() {
  (void)kTextsRegistered;
}

SSessionWithPerms::~SSessionWithPerms() = default;

bool SSessionWithPerms::grantsAccess() const {
  return permissions.anyGranted();
}

void SSessionWithPerms::merge(const SSession& other) {
  SSession::merge(other);
  if (auto* withPerms = dynamic_cast<const SSessionWithPerms*>(&other)) {
    permissions.restrictTo(withPerms->permissions);
    guest = guest || withPerms->guest;
    const_cast<SSessionWithPerms*>(withPerms)->merged = true;
  }
}

const char* SSessionWithPerms::displayName() const {
  if (!name.empty()) return name.get();
  return loc::translate("kxauth_anonymous_session");
}

void SSessionWithPerms::writeTo(rdr::OutStream& os) {
  // A cut name or a wrapped text count would make the reader take another
  // user or misread the rest of the transfer.
  const int nameLen = name.length();
  if (nameLen > kMaxNameLength)
    throw plat::Exception(plat::kFmt, "Session user name too long to transfer (%d bytes)", nameLen);
  if (texts.size() > size_t(kMaxTexts))
    throw plat::Exception(plat::kFmt, "Session has too many texts to transfer (%zu)", texts.size());
  // A given permission text too long for the form travels as the canonical
  // form of the same letters: cutting it could change the rights.
  Permissions perms = permissions;
  if (plat::strLen(perms.toString()) > kMaxShortText) perms.canonicalise();
  os.writeU32(uint32_t(nameLen));
  os.writeBytes(name.str(), nameLen);
  writeShortText(os, perms.toString());
  os.writeU8(guest ? 1 : 0);
  os.writeU8(uint8_t(texts.size()));
  for (const plat::String& t : texts)
    writeShortText(os, t.get());
}

void SSessionWithPerms::readFrom(rdr::InStream& is) {
  const uint32_t nameLen = is.readU32();
  if (nameLen > uint32_t(kMaxNameLength)) throw rdr::StringTooLongException();
  std::string raw(nameLen, '\0');
  readInto(is, raw.data(), int(nameLen));
  plat::String newName = plat::String::adopt(plat::utf8Repair(raw.data(), raw.data() + nameLen));
  plat::secureZero(raw.data(), raw.size());
  plat::String permsText = readShortText(is);
  Permissions newPerms;
  newPerms.parse(permsText.get());
  const bool newGuest = is.readU8() != 0;
  std::vector<plat::String> newTexts;
  const int count = is.readU8();
  for (int i = 0; i < count; i++)
    newTexts.push_back(readShortText(is));
  name = std::move(newName);
  permissions = newPerms;
  guest = newGuest;
  for (plat::String& t : newTexts)
    texts.push_back(std::move(t));
}

void SSessionWithPerms::setPermissions(const Permissions& p) {
  const Permissions previous = permissions;
  permissions = p;
  if (callback) callback->permissionsChanged(*this, previous);
}

SSession* SSessionAnonFactory::create(const char* text) {
  auto* s = new SSessionWithPerms();
  s->name = plat::String("");
  s->permissions.parse("d");
  if (text) s->texts.emplace_back(text);
  return s;
}

SSessionAnonFactory& SSessionAnonFactory::instance() {
  static SSessionAnonFactory factory;
  return factory;
}

}  // namespace kxauth
