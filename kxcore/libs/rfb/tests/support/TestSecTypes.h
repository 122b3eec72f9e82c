#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rfb/SSecType.h"
#include "rfb/SSecTypeFactory.h"
#include "rfbsec/SSecTypeFactoryMgr.h"

namespace rfbtest {

// How a test security type ends its exchange.
enum class SecBehaviour {
  kAccept,      // a session that grants access at once
  kRefuse,      // a session that grants nothing at once
  kAskOneByte,  // reads one byte from the viewer: 1 accepts, anything else refuses
};

// A security type whose exchange is one of the behaviours above; its
// number's name, strength and level text come from the security-type table.
class TestSecType : public rfb::SSecType {
 public:
  TestSecType(uint32_t type, rfb::SProto* owner, SecBehaviour behaviour)
      : SSecType(type, owner), behaviour_(behaviour) {}

  bool processMsg() override;
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;

 private:
  SecBehaviour behaviour_;
};

// Creates test types of one number, registered with a manager.
class TestSecTypeFactory : public rfb::SSecTypeFactory {
 public:
  TestSecTypeFactory(rfb::SSecTypeFactoryMgr* mgr, uint32_t number)
      : SSecTypeFactory(mgr, number) {}
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override {
    return new TestSecType(number, owner, behaviour);
  }

  SecBehaviour behaviour = SecBehaviour::kAccept;
};

// The real security-type manager with a test factory under every number
// the lists name.
// Types above 128 bits are allowed.
struct TestSecTypes {
  TestSecTypes() { mgr.allow256 = true; }
  // Lists these types for ordinary connections, in this order.
  explicit TestSecTypes(std::vector<uint32_t> listed) : TestSecTypes() {
    setListed(std::move(listed));
  }

  // Replaces the ordinary list (and the list of "skipAuth" connections),
  // registering a test factory for every number not registered yet.
  void setListed(std::vector<uint32_t> listed, std::vector<uint32_t> unauthenticated = {});
  // Registers a test factory for number (if none is) and sets its behaviour.
  void setBehaviour(uint32_t number, SecBehaviour b);
  rfb::SSecTypeFactoryMgr* manager() { return &mgr; }

  // Before the factories: they unregister from it when destroyed.
  rfbsec::SSecTypeFactoryMgr mgr;
  std::map<uint32_t, std::unique_ptr<TestSecTypeFactory>> factories;

 private:
  TestSecTypeFactory& factory(uint32_t number);
};

}  // namespace rfbtest
