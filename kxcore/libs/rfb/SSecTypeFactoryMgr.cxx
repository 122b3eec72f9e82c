#include "rfb/SSecTypeFactoryMgr.h"

#include "plat/Exception.h"

namespace rfb {

SSecTypeFactoryMgr::SSecTypeFactoryMgr() = default;

SSecTypeFactoryMgr::~SSecTypeFactoryMgr() = default;

void SSecTypeFactoryMgr::registerFactory(int32_t number, SSecTypeFactory* factory) {
  if (factory)
    factories[number] = factory;
  else
    factories.erase(number);
}

void SSecTypeFactoryMgr::removeFactory(SSecTypeFactory* factory) {
  std::erase_if(factories, [factory](const auto& entry) { return entry.second == factory; });
}

SSecTypeFactory* SSecTypeFactoryMgr::registered(int32_t number) const {
  auto it = factories.find(number);
  return it == factories.end() ? nullptr : it->second;
}

SSecType* SSecTypeFactoryMgr::create(uint32_t number, SProto* owner) {
  SSecTypeFactory* factory = registered(int32_t(number));
  if (!factory) throw plat::Exception(plat::kFmt, "Security type %d not supported", int(number));
  return factory->create(number, owner);
}

}  // namespace rfb
