#include "rfbsec/SSecTypeFactoryMgr.h"

#include <algorithm>

#include "plat/Exception.h"
#include "rfb/SConnection.h"
#include "rfb/SProto.h"
#include "rfb/secTypes.h"
#include "rfbsec/SSecTypeFactory.h"

namespace rfbsec {

namespace {

constexpr uint32_t kSecTypeNone = 1;

bool has(const io::IoFlags& properties, const char* name) {
  return properties.count(plat::String(name)) != 0;
}

const io::IoFlags& ownerProperties(rfb::SProto* owner) {
  static const io::IoFlags kNone;
  return owner ? owner->connection().ioProperties() : kNone;
}

}  // namespace

SSecTypeFactoryMgr::SSecTypeFactoryMgr() = default;

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() = default;

const std::vector<uint32_t>& SSecTypeFactoryMgr::chosenTypes(const io::IoFlags& properties) const {
  return has(properties, "skipAuth") ? unauthTypes_ : types_;
}

const std::vector<plat::String>& SSecTypeFactoryMgr::chosenNames(
    const io::IoFlags& properties) const {
  return has(properties, "skipAuth") ? unauthNames_ : names_;
}

rfb::SSecTypeFactory* SSecTypeFactoryMgr::findFactory(uint32_t number,
                                                      const io::IoFlags& properties) const {
  rfb::SSecTypeFactory* factory = registered(int32_t(number));
  if (!factory) return nullptr;
  const int bits = rfb::secTypeEncryptionBits(number);
  if (!allow256 && bits > 128) return nullptr;
  if (has(properties, "requiresPsk")) return nullptr;
  if (has(properties, "requiresEnc") && bits == 0) return nullptr;
  if (auto* own = dynamic_cast<rfbsec::SSecTypeFactory*>(factory))
    if (!own->isAvailable(number, properties)) return nullptr;
  return factory;
}

void SSecTypeFactoryMgr::getSecTypes(std::vector<uint32_t>& types, std::vector<plat::String>* names,
                                     const io::IoFlags& properties) {
  const bool requiresAuth = has(properties, "requiresAuth");
  for (uint32_t t : chosenTypes(properties)) {
    if (t == kSecTypeNone && requiresAuth) continue;
    if (findFactory(t, properties)) types.push_back(t);
  }
  if (names) *names = chosenNames(properties);
}

rfb::SSecType* SSecTypeFactoryMgr::create(uint32_t number, rfb::SProto* owner) {
  const io::IoFlags& properties = ownerProperties(owner);
  rfb::SSecTypeFactory* factory = findFactory(number, properties);
  if (!factory) throw plat::Exception(plat::kFmt, "Security type %d not supported", int(number));
  const std::vector<uint32_t>& listed = chosenTypes(properties);
  bool allowed;
  if (!has(properties, "connTransfer")) {
    allowed = std::find(listed.begin(), listed.end(), number) != listed.end();
  } else {
    const int bits = rfb::secTypeEncryptionBits(number);
    allowed = std::any_of(listed.begin(), listed.end(),
                          [bits](uint32_t t) { return rfb::secTypeEncryptionBits(t) == bits; });
  }
  // Listing leaves None out on such connections; creation must too, or a
  // listed type of equal strength would let it in on a transfer.
  if (number == kSecTypeNone && has(properties, "requiresAuth")) allowed = false;
  if (!allowed) {
    throw plat::Exception(plat::kFmt, "Security type %s not configured",
                          rfb::secTypeName(number).str());
  }
  return factory->create(number, owner);
}

void SSecTypeFactoryMgr::setSecTypes(std::vector<uint32_t> ordinary,
                                     std::vector<plat::String> ordinaryNames,
                                     std::vector<uint32_t> unauthenticated,
                                     std::vector<plat::String> unauthenticatedNames) {
  types_ = std::move(ordinary);
  names_ = std::move(ordinaryNames);
  unauthTypes_ = std::move(unauthenticated);
  unauthNames_ = std::move(unauthenticatedNames);
}

}  // namespace rfbsec
