#include "kxauth/SAuthFactoryMgr.h"

#include <algorithm>

#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"

namespace kxauth {

SAuthFactoryMgr::SAuthFactoryMgr() : SAuthFactory(nullptr, 0) {}

SAuthFactoryMgr::~SAuthFactoryMgr() = default;

void SAuthFactoryMgr::registerFactory(int32_t method, SAuthFactory* factory) {
  if (factory)
    factories[method] = factory;
  else
    factories.erase(method);
}

void SAuthFactoryMgr::removeFactory(SAuthFactory* factory) {
  std::erase_if(factories, [factory](const auto& entry) { return entry.second == factory; });
}

SAuthFactory* SAuthFactoryMgr::findFactory(uint32_t method) const {
  auto it = factories.find(int32_t(method));
  return it == factories.end() ? nullptr : it->second;
}

SAuth* SAuthFactoryMgr::create(uint32_t method, SConn* conn, int dataLength, const uint8_t* data) {
  SAuthFactory* f = findFactory(method);
  if (!f) throw plat::Exception(plat::kFmt, "Auth method %d not supported", int(method));
  return f->create(method, conn, dataLength, data);
}

bool SAuthFactoryMgr::writeOffer(uint32_t method, SConn* conn, rdr::OutStream& os) {
  SAuthFactory* f = findFactory(method);
  return f && f->writeOffer(method, conn, os);
}

void SAuthFactoryMgr::getFlows(SAuthFlows& out, const io::IoFlags& properties) {
  const bool requiresAuth = properties.count(plat::String("requiresAuth")) != 0;
  const SAuthFlows& source = properties.count(plat::String("skipAuth")) ? skipAuthFlows : flows;
  for (const Flow& f : source) {
    bool usable;
    if (f.empty()) {
      usable = !requiresAuth && noneSessionFactory;
    } else {
      usable = std::all_of(f.begin(), f.end(),
                           [this](const FlowStep& s) { return findFactory(s.method) != nullptr; });
    }
    if (usable) out.push_back(f);
  }
}

SSession* SAuthFactoryMgr::createNoneSession() {
  if (!noneSessionFactory) throw plat::Exception("None auth method not supported");
  return noneSessionFactory->create("None");
}

}  // namespace kxauth
