// The security-type manager: registration, listing by properties and
// policy lists, and creation.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "plat/Exception.h"
#include "rfb/SSecType.h"
#include "rfbsec/SSecTypeFactory.h"
#include "rfbsec/SSecTypeFactoryMgr.h"

namespace {

class NullFactory : public rfbsec::SSecTypeFactory {
 public:
  NullFactory(rfb::SSecTypeFactoryMgr* mgr, uint32_t a, uint32_t b = 0)
      : SSecTypeFactory(mgr, a, b) {}
  // Null marks a successful call here, since the manager reports a refused type by throwing.
  rfb::SSecType* create(uint32_t, rfb::SProto*) override { return nullptr; }
  bool isAvailable(uint32_t number, const io::IoFlags&) override { return number != unavailable; }
  // The one number reported as unavailable. No test registers type 0, so the default makes the
  // whole factory available.
  uint32_t unavailable = 0;
};

io::IoFlags props(std::initializer_list<const char*> names) {
  io::IoFlags out;
  for (const char* n : names)
    out.insert(plat::String(n));
  return out;
}

TEST(SSecTypeFactoryMgr, RegistrationFollowsTheFactories) {
  rfbsec::SSecTypeFactoryMgr mgr;
  // mgr is declared first so that it outlives the factories, whose destruction reaches back into
  // it.
  auto both = std::make_unique<NullFactory>(&mgr, 5, 13);
  EXPECT_EQ(mgr.registered(5), both.get());
  EXPECT_EQ(mgr.registered(13), both.get());
  auto newer = std::make_unique<NullFactory>(&mgr, 5);
  EXPECT_EQ(mgr.registered(5), newer.get());
  both.reset();  // removes 13 only: 5 is the newer one's
  EXPECT_EQ(mgr.registered(5), newer.get());
  EXPECT_EQ(mgr.registered(13), nullptr);
  // A null factory clears the entry, even though newer itself is still alive.
  mgr.registerFactory(5, nullptr);
  EXPECT_EQ(mgr.registered(5), nullptr);
}

TEST(SSecTypeFactoryMgr, ListingFollowsPropertiesAndTheLists) {
  rfbsec::SSecTypeFactoryMgr mgr;
  NullFactory f1(&mgr, 1, 2), f2(&mgr, 5, 6), f3(&mgr, 129, 130);
  // The first pair of lists serves ordinary connections and the second pair applies under
  // skipAuth. Type 7 has no factory, so it never shows up in a result.
  mgr.setSecTypes({1, 5, 129, 130, 6, 2, 7}, {plat::String("SystemAuth")}, {5, 2},
                  {plat::String("None")});
  struct Case {
    const char* name;
    io::IoFlags properties;
    bool allow256;
    uint32_t unavailable;
    std::vector<uint32_t> types;
    const char* firstName;
  };
  // Results keep the order of the configured list. Without 256 bits 129 goes, requiresAuth removes
  // 1, requiresEnc leaves 5 and 129, and requiresPsk leaves nothing. The last row makes f1 refuse
  // type 2 while its other type, 1, stays.
  const Case cases[] = {
      {"ordinary", {}, true, 0, {1, 5, 129, 130, 6, 2}, "SystemAuth"},
      {"no 256 bits", {}, false, 0, {1, 5, 130, 6, 2}, "SystemAuth"},
      {"requiresAuth", props({"requiresAuth"}), true, 0, {5, 129, 130, 6, 2}, "SystemAuth"},
      {"requiresEnc", props({"requiresEnc"}), true, 0, {5, 129}, "SystemAuth"},
      {"requiresPsk", props({"requiresPsk"}), true, 0, {}, "SystemAuth"},
      {"skipAuth", props({"skipAuth"}), true, 0, {5, 2}, "None"},
      {"not available", {}, true, 2, {1, 5, 129, 130, 6}, "SystemAuth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mgr.allow256 = c.allow256;
    f1.unavailable = c.unavailable;
    std::vector<uint32_t> types;
    // Filled beforehand to show that getSecTypes replaces the names instead of appending to them.
    std::vector<plat::String> names = {plat::String("old")};
    mgr.getSecTypes(types, &names, c.properties);
    EXPECT_EQ(types, c.types);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].get(), c.firstName);
  }
  std::vector<uint32_t> types;
  // The names are optional: null asks for the types alone.
  mgr.getSecTypes(types, nullptr, {});
  EXPECT_FALSE(types.empty());
  // Creation needs an owner's properties; without one the ordinary list
  // decides.
  f1.unavailable = 0;
  // Type 129 drops out of the ordinary list without 256 bits, as in the second row above, so
  // creating it has to fail while 5 still goes through.
  mgr.allow256 = false;
  // The null comes from NullFactory::create, so the request passed the manager's checks and
  // reached the factory.
  EXPECT_EQ(mgr.create(5, nullptr), nullptr);
  try {
    mgr.create(129, nullptr);
    // Reached only if create returns without throwing.
    ADD_FAILURE() << "created";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Security type 129 not supported");
  }
}

}  // namespace
