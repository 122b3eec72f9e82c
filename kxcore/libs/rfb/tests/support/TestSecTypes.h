#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "kxauth/SSession.h"
#include "rfb/SSecType.h"
#include "rfb/SSecTypeFactoryMgr.h"

namespace rfbtest {

// A session that grants access, or one that grants nothing.
class TestSession : public kxauth::SSession {
 public:
  explicit TestSession(bool grants) : grants_(grants) {}
  bool grantsAccess() const override { return grants_; }

 private:
  bool grants_;
};

// How a test security type ends its exchange.
enum class SecBehaviour {
  kAccept,      // a session that grants access at once
  kRefuse,      // a session that grants nothing at once
  kAskOneByte,  // reads one byte from the viewer: 1 accepts, anything else refuses
};

class TestSecType : public rfb::SSecType {
 public:
  TestSecType(uint32_t type, rfb::SProto* owner, SecBehaviour behaviour)
      : SSecType(type, owner), behaviour_(behaviour) {}

  bool processMsg() override;
  int encryptionBits() const override { return 0; }
  plat::String name() const override;
  const char* levelText() const override { return "no encryption"; }
  void serialize(rdr::OutStream& os) override;
  void unserialize(rdr::InStream& is) override;

 private:
  SecBehaviour behaviour_;
};

// Offers a configured list of types; each number has its behaviour.
class TestSecTypeFactoryMgr : public rfb::SSecTypeFactoryMgr {
 public:
  TestSecTypeFactoryMgr() = default;
  // Offers these types in this order; unknown numbers accept.
  explicit TestSecTypeFactoryMgr(std::vector<uint32_t> offered) : offered_(std::move(offered)) {}

  void setOffered(std::vector<uint32_t> offered) { offered_ = std::move(offered); }
  void setBehaviour(uint32_t type, SecBehaviour b) { behaviours_[type] = b; }

  void getSecTypes(const io::IoFlags& properties, std::vector<uint32_t>& types,
                   std::vector<plat::String>& texts) override;
  rfb::SSecType* create(uint32_t number, rfb::SProto* owner) override;

 private:
  std::vector<uint32_t> offered_;
  std::map<uint32_t, SecBehaviour> behaviours_;
};

}  // namespace rfbtest
