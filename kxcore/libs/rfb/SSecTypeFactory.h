#pragma once

#include <cstdint>

namespace rfb {

class SProto;
class SSecType;
class SSecTypeFactoryMgr;

// Creates the security types of one or two numbers. Registered with a
// manager for its lifetime.
class SSecTypeFactory {
 public:
  // mgr: not owned, may be null; outlives this. Registers this factory under
  // each non-zero number, replacing what was registered there.
  explicit SSecTypeFactory(SSecTypeFactoryMgr* mgr = nullptr, uint32_t number1 = 0,
                           uint32_t number2 = 0);
  SSecTypeFactory(const SSecTypeFactory&) = delete;
  SSecTypeFactory& operator=(const SSecTypeFactory&) = delete;

  // A new security type (owned by the caller) for number on owner.
  virtual SSecType* create(uint32_t number, SProto* owner) = 0;
  // Removes every registration that points at this factory.
  virtual ~SSecTypeFactory();

 protected:
  SSecTypeFactoryMgr* mgr;  // not owned; may be null
};

}  // namespace rfb
