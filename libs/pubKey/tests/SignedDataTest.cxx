// The signed data against openssl's HKDF, openssl's signatures over it
// through every algorithm, and the DER ECDSA conversion.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FeedStream.h"
#include "Fixtures.h"
#include "crypto/KeyDerivation.h"
#include "plat/Exception.h"
#include "pubKey/SignatureAlgorithm.h"
#include "pubKey/SignedData.h"
#include "pubKey/UserPublicKey.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"

using namespace pubKeyTest;

namespace {

// Checks three layers that build on each other: the masked bytes a signature covers, verification
// of a signature read from a stream, and the conversion of ECDSA signatures from DER to fixed
// width halves. Expected values come from fixtures, or are rebuilt in the test from the HKDF mask
// and hand-written DER. The verification tests turn a fixture into wire form, pair it with a key
// that carries the fixture user, and read it back against signed data made for that same user. The
// small helpers turn strings into buffers and back, and exceptions into text, so that tables of
// cases can be compared as plain strings.
plat::MBuf<unsigned char> bytes(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                   int(s.size()));
}

std::string str(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

plat::MBuf<unsigned char> fixtureSignedData() {
  return pubKey::makeSignedData(fixtureBytes("binding.hex"), fixtureText("user.txt").c_str());
}

}  // namespace

TEST(SignedData, MatchesOpensslHkdf) {
  plat::MBuf<unsigned char> d = fixtureSignedData();
  EXPECT_EQ(toHex(d), fixtureText("signed-data.hex"));
  EXPECT_TRUE(d.isSecure());
}

// D XORed with the HKDF mask: unmasking gives prefix, binding and name in
// that order and of that length, whatever is empty.
TEST(SignedData, IsPrefixBindingAndNameMasked) {
  // The binding is a std::string so that it may hold any bytes, while the user stays a raw pointer
  // so that a null one can be passed. With the binding "b" and the seven UTF-8 bytes of the last
  // name, the data is 13 + 1 + 7 = 21 bytes long.
  struct Case { const char* what; std::string binding; const char* user; };
  const Case cases[] = {
      {"empty binding", "", "alice"},
      {"empty binding, null user", "", nullptr},
      {"empty user", std::string(32, '\x01'), ""},
      {"both", std::string(48, '\x7f'), "bob@EXAMPLE.ORG"},
      {"utf-8 user", "b", "J\xc3\xbcrgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A std::string must not be built from a null pointer, so null becomes "" here. The call below
    // still gets the raw pointer, and must treat it as an empty name.
    const std::string user = c.user ? c.user : "";
    plat::MBuf<unsigned char> d = pubKey::makeSignedData(bytes(c.binding), c.user);
    const std::string plain = "RfbPubkeyAuth" + c.binding + user;
    // This has to stop the test on a mismatch, because the mask is made d.length() long and the
    // comparison relies on equal lengths.
    ASSERT_EQ(d.length(), int(plain.size()));
    // The mask depends on the label, the binding and the length, but not on the user.
    plat::MBuf<unsigned char> mask =
        crypto::hkdf(256, d.length(), "RfbPubkeyAuth", 13, c.binding.data(), c.binding.size(),
                     nullptr, 0);
    std::string unmasked = str(d);
    // XOR undoes itself, so applying the same mask again gives the plain bytes back.
    for (size_t i = 0; i < unmasked.size(); i++)
      unmasked[i] = char(unmasked[i] ^ mask.data()[i]);
    EXPECT_EQ(unmasked, plain);
    // The mask must be applied: no plain prefix left.
    EXPECT_NE(str(d).substr(0, 13), "RfbPubkeyAuth");
  }
}

TEST(SignedData, DiffersByBindingAndByUser) {
  const std::string a = str(pubKey::makeSignedData(bytes("binding-1"), "alice"));
  EXPECT_NE(a, str(pubKey::makeSignedData(bytes("binding-2"), "alice")));
  // Both names have five letters, so the mask is the same and only the last byte differs, by 'e' ^
  // 'f' = 3.
  EXPECT_NE(a, str(pubKey::makeSignedData(bytes("binding-1"), "alicf")));
  // Equal input must give equal output: a signature can only be checked if the data can be
  // computed again.
  EXPECT_EQ(a, str(pubKey::makeSignedData(bytes("binding-1"), "alice")));
}

TEST(SignatureAlgorithm, Names) {
  struct Case { int value; const char* name; };
  const Case cases[] = {
      {0, nullptr},
      {1, "RSA-PSS-SHA256"},
      {2, "RSA-PKCS1-v1.5-SHA256"},
      {3, "RSA-PKCS1-v1.5-SHA1"},
      {4, "ECDSA-P256-SHA256"},
      {5, "ECDSA-P384-SHA256"},
      {6, "ECDSA-P521-SHA256"},
      {7, nullptr},
      {-1, nullptr},
      {255, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // EXPECT_STREQ compares the text. An unknown value must give a null pointer, not an empty
    // name.
    if (c.name)
      EXPECT_STREQ(pubKey::signatureAlgorithmName(c.value), c.name);
    else
      EXPECT_EQ(pubKey::signatureAlgorithmName(c.value), nullptr);
  }
}

namespace {

// Fills in only the key member of the fixture's own type and leaves the other as constructed,
// which the tests for keys that don't fit depend on. The user is the one named in
// fixtureSignedData().
pubKey::UserPublicKey presented(const std::string& key) {
  pubKey::UserPublicKey k;
  k.user.assign(fixtureText("user.txt").c_str());
  if (isRsa(key))
    k.rsaKey = rsaFixture(key);
  else
    k.ecKey = ecFixture(key);
  return k;
}

// The signature as the viewer puts it on the wire: RSA blocks as they are,
// a DER ECDSA signature converted and given its U16 length.
std::string wireSignature(const std::string& file) {
  plat::MBuf<unsigned char> sig = fixtureBytes(file);
  // The file name decides the form: RSA blocks go out without a length in front.
  if (file.find(".der.") == std::string::npos) return str(sig);
  pubKey::ecdsaSignatureFromDer(sig);
  std::string w;
  // High byte first. A 64 byte signature, two halves of 32, gets the prefix 0, 64.
  w += char(sig.length() >> 8);
  w += char(sig.length() & 0xff);
  return w + str(sig);
}

// "" when the signature holds, else the failure's text.
std::string verify(int algorithm, const pubKey::UserPublicKey& key, const std::string& wire,
                   const plat::MBuf<unsigned char>& data) {
  rdr::MemInStream in(wire.data(), int(wire.size()));
  try {
    pubKey::readVerifySignature(algorithm, key, in, data);
    // A signature that verifies but leaves input behind counts as a failure, since the reader must
    // consume exactly its own bytes.
    if (!in.atEnd()) return "left bytes";
    return "";
  } catch (const plat::Exception& e) {
    // An exception with an empty message would otherwise look like success, which is "".
    return e.message()[0] ? e.message() : "failed";
  }
}

}  // namespace

// openssl's signatures over our signed data, through each algorithm.
TEST(SignatureAlgorithm, VerifiesOpensslSignatures) {
  struct Case { const char* key; int algorithm; const char* sig; bool holds; };
  const Case cases[] = {
      {"rsa2048", 1, "rsa2048.alg1.sig.hex", true},
      {"rsa2048", 2, "rsa2048.alg2.sig.hex", true},
      {"rsa2048", 3, "rsa2048.alg3.sig.hex", true},
      {"rsa3072e3", 1, "rsa3072e3.alg1.sig.hex", true},
      {"rsa3072e3", 2, "rsa3072e3.alg2.sig.hex", true},
      {"rsa3072e3", 3, "rsa3072e3.alg3.sig.hex", true},
      {"p256", 4, "p256.alg4.sig.der.hex", true},
      {"p384", 5, "p384.alg5.sig.der.hex", true},
      {"p521", 6, "p521.alg6.sig.der.hex", true},
      // The scheme must be the algorithm's own, not one the signature
      // happens to fit.
      {"rsa2048", 2, "rsa2048.alg3.sig.hex", false},
      {"rsa2048", 3, "rsa2048.alg2.sig.hex", false},
      {"rsa2048", 1, "rsa2048.alg2.sig.hex", false},
      {"rsa2048", 2, "rsa2048.alg1.sig.hex", false},
      {"rsa2048", 1, "rsa2048.pss-salt20.sig.hex", false},
      {"rsa3072e3", 1, "rsa3072e3.pss-salt20.sig.hex", false},
      {"p384", 5, "p384.sha384.sig.der.hex", false},
      {"p521", 6, "p521.sha384.sig.der.hex", false},
  };
  const plat::MBuf<unsigned char> data = fixtureSignedData();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sig) + " as " + std::to_string(c.algorithm));
    std::string result = verify(c.algorithm, presented(c.key), wireSignature(c.sig), data);
    if (c.holds)
      EXPECT_EQ(result, "");
    else
      EXPECT_NE(result, "");
    // Another connection's binding must not verify.
    if (c.holds) {
      // The user stays the same, so the binding alone makes the difference. A signature refused
      // above would prove nothing here.
      plat::MBuf<unsigned char> other = pubKey::makeSignedData(
          bytes("another binding"), fixtureText("user.txt").c_str());
      EXPECT_NE(verify(c.algorithm, presented(c.key), wireSignature(c.sig), other), "");
    }
  }
}

TEST(SignatureAlgorithm, SignatureWaitsUntilComplete) {
  struct Case { const char* key; int algorithm; const char* sig; };
  const Case cases[] = {{"rsa2048", 2, "rsa2048.alg2.sig.hex"},
                        {"p256", 4, "p256.alg4.sig.der.hex"}};
  const plat::MBuf<unsigned char> data = fixtureSignedData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    const std::string wire = wireSignature(c.sig);
    pubKey::UserPublicKey key = presented(c.key);
    // Nothing at all, a single byte, and all but the last byte. For ECDSA the one byte cut falls
    // inside the U16 length.
    for (size_t cut : {size_t(0), size_t(1), wire.size() - 1}) {
      SCOPED_TRACE(cut);
      const std::string part = wire.substr(0, cut);
      rdrtest::FeedStream in;
      in.feed(part);
      // Set before the first read, so that a read that blocks can go back to position 0 and start
      // over with the whole signature.
      in.setCheckpoint();
      EXPECT_THROW(pubKey::readVerifySignature(c.algorithm, key, in, data), rdr::BlockException);
      EXPECT_EQ(in.pos(), 0u);
      // The rest arrives: the same call completes.
      in.feed(wire.substr(cut));
      EXPECT_NO_THROW(pubKey::readVerifySignature(c.algorithm, key, in, data));
      EXPECT_EQ(in.pos(), wire.size());
    }
  }
}

TEST(SignatureAlgorithm, RefusesKeysOfAnotherTypeOrCurve) {
  struct Case { const char* key; int algorithm; };
  // Covers EC keys for RSA algorithms, RSA keys for ECDSA, the wrong curve, and the values 0 and
  // 7, which name no algorithm.
  const Case cases[] = {{"p256", 1}, {"p256", 2}, {"p256", 3}, {"rsa2048", 4}, {"rsa2048", 6},
                        {"p384", 4}, {"p256", 5}, {"p521", 5}, {"p256", 0},    {"rsa2048", 7}};
  const plat::MBuf<unsigned char> data = fixtureSignedData();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " as " + std::to_string(c.algorithm));
    // 600 bytes are enough for either form: an RSA-2048 block takes 256, and a U16 length of
    // 0x0101 asks for 257 more. So the refusal can't be mistaken for a wait for input, and the
    // exact text shows that it is about the key.
    EXPECT_EQ(verify(c.algorithm, presented(c.key), std::string(600, '\x01'), data),
              "Key does not fit the signature algorithm");
  }
}

namespace {

// Takes ints because values above 127, such as 0x82, would be a narrowing error in a braced list
// of signed chars.
std::string der(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s += char(v);
  return s;
}

// The conversion works in place, so it gets a buffer of its own and the result is read from there.
std::string ecdsaFromDer(const std::string& in) {
  plat::MBuf<unsigned char> b = bytes(in);
  pubKey::ecdsaSignatureFromDer(b);
  return str(b);
}

}  // namespace

TEST(EcdsaSignatureFromDer, ConvertsOrRefuses) {
  // 0x81 has its top bit set, so DER puts a zero byte in front to keep the number positive. That
  // byte must not reach the output.
  const std::string r33 = std::string(1, '\0') + std::string(32, '\x81');
  const std::string s31(31, '\x22');
  struct Case {
    const char* what;
    std::string der;
    std::string out;    // when accepted
    const char* error;  // else
  };
  // No curve is passed in, so the width is that of the longer number without its sign byte, and
  // the shorter one is padded in front: r = 9 and s = 3 4 give 0 9 3 4. In the first case 2 + 33 +
  // 2 + 31 = 68 bytes of DER become 32 + 32. Two zeros leave no width at all and are refused.
  // Length forms other than the short one, 0x81 and 0x82 have their own error text.
  const Case cases[] = {
      {"r with sign byte, short s", der({0x30, 68, 0x02, 33}) + r33 + der({0x02, 31}) + s31,
       std::string(32, '\x81') + std::string(1, '\0') + s31, nullptr},
      {"equal widths", der({0x30, 8, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), der({1, 2, 3, 4}), nullptr},
      {"short r padded", der({0x30, 7, 0x02, 1, 9, 0x02, 2, 3, 4}), der({0, 9, 3, 4}), nullptr},
      {"long form length 0x81",
       der({0x30, 0x81, 8, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), der({1, 2, 3, 4}), nullptr},
      {"long form length 0x82",
       der({0x30, 0x82, 0, 8, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), der({1, 2, 3, 4}), nullptr},
      {"sequence one byte short", der({0x30, 7, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), "", "Bad ASN.1"},
      {"sequence one byte long", der({0x30, 9, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), "", "Bad ASN.1"},
      {"bit string for r", der({0x30, 8, 0x03, 2, 1, 2, 0x02, 2, 3, 4}), "", "Bad ASN.1"},
      {"not a sequence", der({0x31, 8, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), "", "Bad ASN.1"},
      {"length form 0x83", der({0x30, 0x83, 0, 0, 8, 0x02, 2, 1, 2, 0x02, 2, 3, 4}), "",
       "unexpected ASN.1 data"},
      {"integer length form 0x80", der({0x30, 4, 0x02, 0x80, 0x02, 0}), "",
       "unexpected ASN.1 data"},
      {"s runs past the end", der({0x30, 8, 0x02, 2, 1, 2, 0x02, 3, 3, 4}), "", "Bad ASN.1"},
      {"r runs past the end", der({0x30, 4, 0x02, 9, 1, 2}), "", "Bad ASN.1"},
      {"no s", der({0x30, 4, 0x02, 2, 1, 2}), "", "Bad ASN.1"},
      {"empty s", der({0x30, 6, 0x02, 1, 0, 0x02, 0, 1}), "", "Bad ASN.1"},
      {"r and s both zero", der({0x30, 6, 0x02, 1, 0, 0x02, 1, 0}), "", "Bad ASN.1"},
      {"a byte after s", der({0x30, 9, 0x02, 2, 1, 2, 0x02, 2, 3, 4, 5}), "", "Bad ASN.1"},
      {"r zero, s short", der({0x30, 6, 0x02, 1, 0, 0x02, 1, 7}), der({0, 7}), nullptr},
      {"long length cut off", der({0x30, 0x82, 0}), "", "Bad ASN.1"},
      {"only the tag", der({0x30}), "", "Bad ASN.1"},
      {"empty", "", "", "Bad ASN.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both outcomes are checked on both paths, so a case that should fail can't pass by returning,
    // nor a good one by throwing.
    try {
      std::string out = ecdsaFromDer(c.der);
      if (c.error)
        ADD_FAILURE() << "accepted";
      else
        EXPECT_EQ(out, c.out);
    } catch (const plat::Exception& e) {
      if (c.error)
        EXPECT_STREQ(e.message(), c.error);
      else
        ADD_FAILURE() << e.message();
    }
  }
}
