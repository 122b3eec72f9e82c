#include "TestSecTypes.h"

#include "plat/DString.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SConnection.h"

namespace rfbtest {

bool TestSecType::processMsg() {
  bool accept = behaviour_ == SecBehaviour::kAccept;
  if (behaviour_ == SecBehaviour::kAskOneByte) {
    rdr::InStream& in = connection().getInStream();
    if (in.nUnread() == 0 && !in.check(false, 1)) return false;
    accept = in.readU8() == 1;
  }
  done();
  setSession(new TestSession(accept));
  return true;
}

plat::String TestSecType::name() const {
  if (type == 1) return plat::String("None");
  return plat::String(plat::DString(plat::kFmt, "Test%u", unsigned(type)).str());
}

void TestSecType::serialize(rdr::OutStream& os) {
  os.writeU8(uint8_t(behaviour_));
}

void TestSecType::unserialize(rdr::InStream& is) {
  behaviour_ = SecBehaviour(is.readU8());
  setSession(new TestSession(behaviour_ != SecBehaviour::kRefuse));
}

void TestSecTypeFactoryMgr::getSecTypes(const io::IoFlags&, std::vector<uint32_t>& types,
                                        std::vector<plat::String>& texts) {
  types = offered_;
  texts.clear();
}

rfb::SSecType* TestSecTypeFactoryMgr::create(uint32_t number, rfb::SProto* owner) {
  auto it = behaviours_.find(number);
  return new TestSecType(number, owner,
                         it == behaviours_.end() ? SecBehaviour::kAccept : it->second);
}

}  // namespace rfbtest
