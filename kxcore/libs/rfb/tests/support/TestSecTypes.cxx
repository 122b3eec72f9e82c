/*
 * Plays out a scripted security exchange and keeps one factory per type number with the manager.
 * The behaviour set on a factory is copied into each type it creates, and processMsg turns it into
 * a session that grants or withholds rights. A refusal is also a finished exchange, only with a
 * session that has no permissions.
 */
#include "TestSecTypes.h"

#include "kxauth/SSessionWithPerms.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SConnection.h"

namespace rfbtest {

namespace {

// A session that grants the standard rights, or nothing.
kxauth::SSession* testSession(bool grants) {
  auto* s = new kxauth::SSessionWithPerms();
  s->name = plat::String("viewer");
  s->texts.emplace_back("TestSecType");
  if (grants) s->permissions.parse("d");
  return s;
}

}  // namespace

bool TestSecType::processMsg() {
  bool accept = behaviour_ == SecBehaviour::kAccept;
  if (behaviour_ == SecBehaviour::kAskOneByte) {
    rdr::InStream& in = connection().getInStream();
    // Without a byte to read this returns false before changing anything, so the call can simply
    // be repeated.
    if (in.nUnread() == 0 && !in.check(false, 1)) return false;
    accept = in.readU8() == 1;
  }
  done();
  setSession(testSession(accept));
  return true;
}

void TestSecType::serialize(rdr::OutStream& os) {
  os.writeU8(uint8_t(behaviour_));
}

void TestSecType::unserialize(rdr::InStream& is) {
  behaviour_ = SecBehaviour(is.readU8());
  // The session is not serialized but made again from the behaviour.
  setSession(testSession(behaviour_ != SecBehaviour::kRefuse));
}

TestSecTypeFactory& TestSecTypes::factory(uint32_t number) {
  // Indexing adds an empty slot for a new number, which the next line fills; later calls find the
  // same factory.
  std::unique_ptr<TestSecTypeFactory>& f = factories[number];
  if (!f) f = std::make_unique<TestSecTypeFactory>(&mgr, number);
  return *f;
}

void TestSecTypes::setListed(std::vector<uint32_t> listed, std::vector<uint32_t> unauthenticated) {
  // These calls are made for their side effect of registering factories, and must come before the
  // lists are moved away below.
  for (uint32_t t : listed)
    factory(t);
  for (uint32_t t : unauthenticated)
    factory(t);
  mgr.setSecTypes(std::move(listed), {}, std::move(unauthenticated), {});
}

void TestSecTypes::setBehaviour(uint32_t number, SecBehaviour b) {
  factory(number).behaviour = b;
}

}  // namespace rfbtest
