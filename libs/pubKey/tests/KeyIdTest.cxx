// Key identifiers against those openssl computes: the subject key
// identifier of a certificate of the key, and SHA-256 over the wire form
// built by the fixture script from openssl's modulus and point.

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "crypto/Sha.h"
#include "pubKey/KeyId.h"
#include "pubKey/UserPublicKey.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using namespace pubKeyTest;

namespace {

// Base names of the fixture files. The "rsa" prefix decides, through isRsa, which loader and which
// identifier functions a test uses, so a new key must follow that naming.
const char* const kKeys[] = {"rsa2048", "rsa3072e3", "p256", "p384", "p521"};

// Sets one of rsaKey and ecKey and leaves the other as constructed, as the tests below rely on the
// name alone to tell the kinds apart.
pubKey::UserPublicKey presented(const std::string& key, const char* user) {
  pubKey::UserPublicKey k;
  k.user.assign(user);
  if (isRsa(key))
    k.rsaKey = rsaFixture(key);
  else
    k.ecKey = ecFixture(key);
  return k;
}

}  // namespace

TEST(KeyId, BothKindsMatchOpenssl) {
  for (const char* key : kKeys) {
    SCOPED_TRACE(key);
    pubKey::UserPublicKey k = presented(key, "bob");
    plat::MBuf<unsigned char> sha256 =
        isRsa(key) ? pubKey::sha256KeyId(*k.rsaKey) : pubKey::sha256KeyId(*k.ecKey);
    plat::MBuf<unsigned char> spki =
        isRsa(key) ? pubKey::spkiSha1KeyId(*k.rsaKey) : pubKey::spkiSha1KeyId(*k.ecKey);
    // SHA-256 gives 32 bytes and SHA-1 gives 20, whatever the kind or size of the key.
    EXPECT_EQ(sha256.length(), 32);
    EXPECT_EQ(spki.length(), 20);
    EXPECT_EQ(toHex(sha256), fixtureText(std::string(key) + ".sha256-id.hex"));
    EXPECT_EQ(toHex(spki), fixtureText(std::string(key) + ".spki-sha1.hex"));
  }
}

// An EC key's SPKI identifier is the SHA-1 of the bare point, not of its
// wire form with the marker and length.
TEST(KeyId, EcSpkiIdIsSha1OfThePoint) {
  for (const char* key : {"p256", "p384", "p521"}) {
    SCOPED_TRACE(key);
    plat::MBuf<unsigned char> point = fixtureBytes(std::string(key) + ".point.hex");
    // 160 bits are the 20 bytes of d below.
    crypto::Sha sha1(160, true);
    sha1.update(size_t(point.length()), point.data());
    unsigned char d[20];
    sha1.final(d, sizeof(d));
    EXPECT_EQ(toHex(pubKey::spkiSha1KeyId(*ecFixture(key))),
              toHex(plat::MBuf<unsigned char>(d, 20)));
  }
}

// However the viewer encoded the exponent, the identifier is the same: it is
// taken over the form the server writes.
TEST(KeyId, RsaSha256IdIgnoresTheExponentEncodingOnTheWire) {
  struct Case { const char* key; const char* wire; bool variableE; };
  // Each key comes in both encodings of its exponent, and both rows of a key are compared with the
  // same expected file. The flag has to match the encoding in the file, since it tells read how to
  // take the exponent.
  const Case cases[] = {
      {"rsa2048", "wire-variable", true},   {"rsa2048", "wire-fixed", false},
      {"rsa3072e3", "wire-variable", true}, {"rsa3072e3", "wire-fixed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.wire);
    plat::MBuf<unsigned char> wire = fixtureBytes(std::string(c.key) + "." + c.wire + ".hex");
    crypto::RsaPublicKey k;
    rdr::MemInStream in(wire.data(), wire.length());
    // Asserted, because without a key read there is nothing to take an identifier of.
    ASSERT_TRUE(k.read(in, c.variableE));
    EXPECT_EQ(toHex(pubKey::sha256KeyId(k)), fixtureText(std::string(c.key) + ".sha256-id.hex"));
  }
}

TEST(UserPublicKey, KeyIdByKind) {
  struct Case { int kind; bool sha256; };
  // Kind 1 alone selects SHA-256. Kind 2 gives the SPKI identifier, and so do 0 and 7: an unknown
  // kind falls back to SPKI and is not refused.
  const Case cases[] = {{1, true}, {2, false}, {0, false}, {7, false}};
  for (const char* key : kKeys) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + " kind " + std::to_string(c.kind));
      pubKey::UserKeyId id = presented(key, "carol").keyId(c.kind);
      EXPECT_STREQ(id.user.get(), "carol");
      // One identifier is filled and the other stays empty, so a lookup can tell which of them to
      // compare.
      if (c.sha256) {
        EXPECT_EQ(toHex(id.sha256Id), fixtureText(std::string(key) + ".sha256-id.hex"));
        EXPECT_TRUE(id.spkiSha1Id.empty());
      } else {
        EXPECT_EQ(toHex(id.spkiSha1Id), fixtureText(std::string(key) + ".spki-sha1.hex"));
        EXPECT_TRUE(id.sha256Id.empty());
      }
    }
  }
}

TEST(UserPublicKey, AppendKeyIdsAddsSha256ThenSpkiWithTheNameGiven) {
  struct Case { const char* override; const char* expected; };
  // A null override keeps the key's own user, "dave". An empty one counts as a name given, so the
  // result is "" and not "dave".
  const Case cases[] = {{nullptr, "dave"}, {"erin", "erin"}, {"", ""}};
  for (const char* key : kKeys) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + " " + (c.override ? c.override : "(null)"));
      pubKey::UserPublicKey k = presented(key, "dave");
      std::vector<plat::SharedPtr<pubKey::UserKeyId>> ids;
      // An entry already in the list shows that the new ones go behind it: 1 + 2 = 3, with SHA-256
      // at index 1 and SPKI at index 2.
      ids.push_back(plat::SharedPtr<pubKey::UserKeyId>(new pubKey::UserKeyId));
      k.appendKeyIds(ids, c.override);
      ASSERT_EQ(ids.size(), 3u);
      EXPECT_EQ(toHex(ids[1]->sha256Id), fixtureText(std::string(key) + ".sha256-id.hex"));
      EXPECT_TRUE(ids[1]->spkiSha1Id.empty());
      EXPECT_EQ(toHex(ids[2]->spkiSha1Id), fixtureText(std::string(key) + ".spki-sha1.hex"));
      EXPECT_TRUE(ids[2]->sha256Id.empty());
      EXPECT_STREQ(ids[1]->user.get(), c.expected);
      EXPECT_STREQ(ids[2]->user.get(), c.expected);
      // The override goes into the new entries and leaves the key's own user alone.
      EXPECT_STREQ(k.user.get(), "dave");
    }
  }
}
