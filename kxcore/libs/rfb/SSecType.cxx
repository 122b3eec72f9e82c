#include "rfb/SSecType.h"

#include "rfb/SConnection.h"
#include "rfb/SProto.h"
#include "rfb/secTypes.h"

namespace rfb {

Security::~Security() = default;

SSecType::SSecType(uint32_t type_, SProto* owner_) : type(type_), owner(owner_) {}

SSecType::~SSecType() = default;

int SSecType::encryptionBits() const {
  return secTypeEncryptionBits(type);
}

plat::String SSecType::name() const {
  return secTypeName(type);
}

const char* SSecType::levelText() const {
  return secTypeLevelText(type);
}

void SSecType::unserialize(rdr::InStream&) {}

void SSecType::serialize(rdr::OutStream&) {}

SConnection& SSecType::connection() {
  return owner->connection();
}

kxauth::SSession* SSecType::session() {
  return connection().getSession();
}

void SSecType::setSession(kxauth::SSession* s) {
  connection().setSession(s);
}

void SSecType::done() {
  owner->securityDone();
}

}  // namespace rfb
