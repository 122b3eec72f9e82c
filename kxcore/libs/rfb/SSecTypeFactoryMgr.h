#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "io/Io.h"
#include "plat/String.h"
#include "rfb/SSecTypeFactory.h"

namespace rfb {

class SProto;
class SSecType;

// The factories of the security types by number. Decides which types a
// connection of generation 3 or 4 is offered and creates the one the viewer
// chose; the security framework derives the policy from it.
class SSecTypeFactoryMgr : public SSecTypeFactory {
 public:
  SSecTypeFactoryMgr();
  ~SSecTypeFactoryMgr() override;

  // Inserts or replaces the factory of number; null removes the entry.
  // factory: not owned.
  void registerFactory(int32_t number, SSecTypeFactory* factory);
  // Removes every entry that points at factory.
  void removeFactory(SSecTypeFactory* factory);
  // The factory entered under number, or null.
  SSecTypeFactory* registered(int32_t number) const;

  // The type the factory of number creates; plat::Exception "Security type
  // %d not supported" without one.
  SSecType* create(uint32_t number, SProto* owner) override;
  // Appends the types offered on a connection with these properties, in
  // order of preference; names (when given) becomes what the authentication
  // methods are told about them.
  virtual void getSecTypes(std::vector<uint32_t>& types, std::vector<plat::String>* names,
                           const io::IoFlags& properties) = 0;

 protected:
  std::map<int32_t, SSecTypeFactory*> factories;  // not owned
};

}  // namespace rfb
