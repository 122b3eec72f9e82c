// Copies of a registered key: their own identifiers and name, one shared
// revocation checker that lives as long as the last copy.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "pubKey/AuthorizedKey.h"
#include "pubKey/PubkeyRevocationChecker.h"

namespace {

// The count lives in the test, not here, so it can still be read once the last shared reference
// has destroyed the checker.
struct CountingChecker : pubKey::PubkeyRevocationChecker {
  explicit CountingChecker(int* alive) : alive(alive) { ++*alive; }
  ~CountingChecker() override { --*alive; }
  void check(pubKey::PubkeyRevocationCheckerCallback*) override {}
  int* alive;  // not owned
};

// A null alive gives a key without a checker. The first byte of each identifier is set to a
// different value, so a copy that mixed up the two would show.
pubKey::AuthorizedKey registered(int* alive) {
  pubKey::AuthorizedKey k;
  k.sha256Id = plat::MBuf<unsigned char>(32);  // secure, as a reader might leave it
  k.sha256Id.data()[0] = 0x42;
  k.spkiSha1Id = plat::MBuf<unsigned char>(20);
  k.spkiSha1Id.data()[0] = 0x24;
  k.name.assign("laptop");
  k.advertize = true;
  if (alive) k.revocationChecker.reset(new CountingChecker(alive));
  return k;
}

}  // namespace

TEST(AuthorizedKey, Defaults) {
  pubKey::AuthorizedKey k;
  EXPECT_TRUE(k.sha256Id.empty());
  EXPECT_TRUE(k.spkiSha1Id.empty());
  EXPECT_TRUE(k.name.isNull());
  EXPECT_FALSE(k.advertize);
  EXPECT_EQ(k.revocationChecker.get(), nullptr);
}

TEST(AuthorizedKey, CopiesOwnIdentifiersAndShareTheChecker) {
  enum How { kConstruct, kAssign };
  for (How how : {kConstruct, kAssign}) {
    for (bool withChecker : {true, false}) {
      SCOPED_TRACE(std::string(how == kConstruct ? "construct" : "assign") +
                   (withChecker ? " with checker" : " without"));
      // Declared outside the block so that it outlives both keys and can be read after their
      // destructors have run.
      int alive = 0;
      {
        pubKey::AuthorizedKey original = registered(withChecker ? &alive : nullptr);
        pubKey::AuthorizedKey copy;
        // A name already in place shows that assignment replaces it.
        copy.name.assign("old");
        // Both branches end in an assignment to copy; the first also runs the copy constructor,
        // for the temporary.
        if (how == kConstruct)
          copy = pubKey::AuthorizedKey(original);
        else
          copy = original;
        EXPECT_EQ(copy.sha256Id.length(), 32);
        EXPECT_EQ(copy.spkiSha1Id.length(), 20);
        // Equal contents at different addresses: the copy has a buffer of its own.
        EXPECT_NE(copy.sha256Id.data(), original.sha256Id.data());
        EXPECT_EQ(copy.sha256Id.data()[0], 0x42);
        EXPECT_EQ(copy.spkiSha1Id.data()[0], 0x24);
        EXPECT_FALSE(copy.sha256Id.isSecure());
        EXPECT_FALSE(copy.spkiSha1Id.isSecure());
        EXPECT_STREQ(copy.name.get(), "laptop");
        EXPECT_NE(copy.name.get(), original.name.get());
        EXPECT_TRUE(copy.advertize);
        EXPECT_EQ(copy.revocationChecker.get(), original.revocationChecker.get());
        EXPECT_EQ(alive, withChecker ? 1 : 0);
        // The copy outlives the original and keeps the checker.
        { pubKey::AuthorizedKey gone = std::move(original); }
        // The moved-to key has ended with its block, so copy alone now keeps the checker alive.
        EXPECT_EQ(alive, withChecker ? 1 : 0);
        EXPECT_EQ(copy.revocationChecker.get() != nullptr, withChecker);
      }
      // With copy gone too, the count is back from 1 to 0; without a checker it never left 0.
      EXPECT_EQ(alive, 0);
    }
  }
}
