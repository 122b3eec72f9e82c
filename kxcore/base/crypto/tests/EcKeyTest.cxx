// EC keys: stream forms, X25519/X448 agreement and ECDSA, checked against
// the openssl tool.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CryptoTestUtil.h"
#include "TestHex.h"
#include "crypto/EcKey.h"
#include "crypto/MbedTlsException.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using namespace crypto_test;
using crypto::EcKey;

namespace {

const std::string kMessage = "Attack at dawn";

// Returns the complete stream form, with its length prefix and, for the P curves, the leading
// magic bytes.
Bytes publicOf(const EcKey& key) {
  rdr::MemOutStream out;
  key.writePublic(out);
  return Bytes(out.data(), out.data() + out.length());
}

// The form is a two-byte big-endian length and then the value, most significant byte first: 34
// bytes for Curve25519, 58 for Curve448. A key without a private part gives just the length, 00
// 00.
Bytes privateOf(const EcKey& key) {
  rdr::MemOutStream out;
  key.writePrivate(out);
  return Bytes(out.data(), out.data() + out.length());
}

// Turns the little-endian scalars that openssl stores for X25519 and X448 into the big-endian
// order of the private form.
Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// Runs f and returns the message of the plat::Exception it throws. The fixed text for a normal
// return matches no expected message, so an input that is wrongly accepted fails the comparison.
// Other exception types pass through to the test framework.
template <typename F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "(no exception)";
}

// rfind with position 0 can match only at the very start, so the rest of the text is not searched.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

struct CurveCase {
  EcKey::Curve curve;
  const char* name;
  // Size of the whole stream form, prefix included.
  size_t publicSize;
  // Hex of the first bytes of that form.
  const char* publicStart;
};
// A Montgomery value is one length byte and the raw coordinate: 0x20 = 32, so 33 bytes. A P-curve
// value is four magic bytes, a length byte and an uncompressed point that starts with 04. For P256
// the point is 1 + 32 + 32 = 65 = 0x41 bytes, 70 in all; for P521 it is 1 + 66 + 66 = 133 = 0x85,
// 138 in all.
const CurveCase kCurves[] = {
    {EcKey::Curve25519, "Curve25519", 33, "20"}, {EcKey::Curve448, "Curve448", 57, "38"},
    {EcKey::P224, "P224", 62, "fffecd5a3904"},   {EcKey::P256, "P256", 70, "fffecd5a4104"},
    {EcKey::P384, "P384", 102, "fffecd5a6104"},  {EcKey::P521, "P521", 138, "fffecd5a8504"},
};

TEST(EcKeyForms, PublicValuesRoundTrip) {
  for (const CurveCase& c : kCurves) {
    SCOPED_TRACE(c.name);
    EcKey key(c.curve);
    key.generate();
    EXPECT_EQ(key.curve(), c.curve);
    Bytes form = publicOf(key);
    ASSERT_EQ(form.size(), c.publicSize);
    EXPECT_TRUE(startsWith(toHex(form), c.publicStart));
    EcKey back(c.curve);
    rdr::MemInStream in(form.data(), int(form.size()));
    plat::MBuf<unsigned char> wire;
    EXPECT_TRUE(back.readPublic(in, &wire));
    // back has read only a public value, so equality compares public parts and a missing private
    // part does not matter.
    EXPECT_TRUE(back == key);
    // The raw bytes are handed back for the Montgomery curves only. The test relies on the enum
    // order: Curve25519 and Curve448 come before the P curves, and a new curve placed among them
    // would take this branch.
    if (c.curve <= EcKey::Curve448)
      EXPECT_EQ(Bytes(wire.data(), wire.data() + wire.length()), form);
    else
      EXPECT_TRUE(wire.empty());
    EXPECT_EQ(std::string(key.describe().str()), std::string("EC key with curve ") + c.name);

    // The private value gives back the same key, public point included.
    Bytes priv = privateOf(key);
    EcKey fromPrivate(c.curve);
    rdr::MemInStream privIn(priv.data(), int(priv.size()));
    EXPECT_TRUE(fromPrivate.readPrivate(privIn));
    // The private form carries no public point, so this holds only if readPrivate computes the
    // point from the scalar.
    EXPECT_TRUE(fromPrivate == key);
    EXPECT_EQ(privateOf(fromPrivate), priv);
  }
}

TEST(EcKeyForms, MontgomeryValueIsLittleEndianX) {
  SKIP_WITHOUT_OPENSSL();
  TempDir dir;
  ASSERT_TRUE(openssl(dir, "genpkey -algorithm X25519 -out a.pem"));
  ASSERT_TRUE(openssl(dir, "pkey -in a.pem -outform DER -out a.der"));
  ASSERT_TRUE(openssl(dir, "pkey -in a.pem -pubout -outform DER -out a.pub"));
  Bytes der = readFile(dir.file("a.der"));
  Bytes pub = readFile(dir.file("a.pub"));
  // The raw scalar is the last 32 bytes of the PKCS#8 encoding, little-endian. openssl stores it
  // unclamped and clamps it on use, while readPrivate refuses an unclamped value, so the test has
  // to clamp it first.
  Bytes scalar(der.end() - 32, der.end());
  // RFC 7748 clamping, then the big-endian private value form.
  scalar[0] &= 248;
  // Byte 31 is the most significant. These two lines clear bit 255 and set bit 254; the 248 above
  // clears bits 0 to 2.
  scalar[31] &= 127;
  scalar[31] |= 64;
  Bytes form = {0, 32};
  Bytes be = reversed(scalar);
  form.insert(form.end(), be.begin(), be.end());
  EcKey key(EcKey::Curve25519);
  rdr::MemInStream in(form.data(), int(form.size()));
  ASSERT_TRUE(key.readPrivate(in));
  Bytes expected = {0x20};
  // The public encoding also ends in the raw 32 bytes. They follow the length byte unreversed,
  // which is what shows that writePublic uses little-endian order.
  expected.insert(expected.end(), pub.end() - 32, pub.end());
  EXPECT_EQ(toHex(publicOf(key)), toHex(expected));
}

// Each case spoils one thing about a public value. The expected exception type tells whether EcKey
// itself refused the form or the library refused the point.
TEST(EcKeyForms, BadPublicValuesAreRefused) {
  EcKey sample(EcKey::P256);
  sample.generate();
  const Bytes good = publicOf(sample);
  struct Case {
    const char* name;
    EcKey::Curve curve;
    Bytes form;
    const char* message;  // expected start
    // True when an MbedTlsException with a library code is expected. Its message has details after
    // the prefix, so only the start is compared; the other messages must match in full.
    bool library;
  };
  Bytes offCurve = good;
  // Changes the lowest bit of y and leaves x alone. The form stays well made, so only the curve
  // equation can reject it.
  offCurve.back() ^= 1;
  Bytes compressed = {0xff, 0xfe, 0xcd, 0x5a, 0x21, 0x02};
  // Offset 6 skips four magic bytes, the length byte and the 04, which leaves x. The length 0x21 =
  // 33 counts the 02 and the 32 bytes of x.
  compressed.insert(compressed.end(), good.begin() + 6, good.begin() + 6 + 32);
  Bytes badMagic = good;
  badMagic[3] = 0x5b;
  // Bytes(33, 0x20) reads as the length 32 followed by 32 filler bytes, where Curve448 needs 56.
  // The point at infinity is the single byte 00, hence its length of 1.
  const Case kCases[] = {
      {"32 bytes for Curve448", EcKey::Curve448, Bytes(33, 0x20), "Bad length", false},
      {"compressed point", EcKey::P256, compressed, "Invalid public key", false},
      {"wrong magic", EcKey::P256, badMagic, "Invalid public key", false},
      {"not on the curve", EcKey::P256, offCurve, "Invalid public key: ", true},
      {"point at infinity",
       EcKey::P256,
       {0xff, 0xfe, 0xcd, 0x5a, 0x01, 0x00},
       "Invalid public key: ",
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EcKey key(c.curve);
    rdr::MemInStream in(c.form.data(), int(c.form.size()));
    try {
      key.readPublic(in);
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (crypto::MbedTlsException& e) {
      EXPECT_TRUE(c.library);
      EXPECT_NE(e.code(), 0);
      EXPECT_TRUE(startsWith(e.message(), c.message)) << e.message();
    } catch (plat::Exception& e) {
      EXPECT_FALSE(c.library);
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

// A value that has not fully arrived must raise BlockException and leave the stream where it was,
// so the caller can repeat the whole read once more data is there.
TEST(EcKeyForms, IncompleteValuesBlockAndCommitNothing) {
  for (EcKey::Curve curve : {EcKey::Curve25519, EcKey::P384}) {
    SCOPED_TRACE(curve);
    EcKey key(curve);
    key.generate();
    Bytes form = publicOf(key);
    // One byte is the bare length for Curve25519 but only part of the magic for P384. Five bytes
    // end inside the Curve25519 value and, for P384, just after the length byte. The last split is
    // one byte short.
    for (size_t split : {size_t(1), size_t(5), form.size() - 1}) {
      TrickleInStream in(form);
      in.feed(split);
      EcKey reader(curve);
      EXPECT_THROW(reader.readPublic(in), rdr::BlockException) << split;
      EXPECT_EQ(in.committed(), 0);
      in.feed(form.size());
      // The same reader object is used again, so the blocked attempt must not have spoilt it.
      EXPECT_TRUE(reader.readPublic(in));
      EXPECT_EQ(in.committed(), int(form.size()));
      EXPECT_TRUE(reader == key);
    }
  }
}

TEST(EcKeyForms, PrivateValueLengths) {
  // P-521 values take 66 bytes, since 521 bits are 65 bytes and one bit. A leading 01 followed by
  // 23 keeps the value below the order, which starts with 01 ff.
  Bytes of66 = {0, 66, 0x01};
  of66.insert(of66.end(), 65, 0x23);
  Bytes of67 = {0, 67};
  of67.insert(of67.end(), 67, 0x01);
  struct Case {
    const char* name;
    EcKey::Curve curve;
    Bytes form;
    const char* message;  // null: accepted
  };
  // Accepted values must lie in the curve's range, and X25519 scalars must already be clamped: a
  // value of 07 bytes has its low three bits set and bit 254 clear.
  const Case kCases[] = {
      {"66 bytes on P-521", EcKey::P521, of66, nullptr},
      {"67 bytes", EcKey::P521, of67, "Invalid private key"},
      {"empty", EcKey::P256, {0, 0}, "Invalid private key: "},
      {"not below the order", EcKey::P256, Bytes(34, 0xff), "Invalid private key: "},
      {"unclamped X25519 scalar", EcKey::Curve25519, Bytes(34, 0x07), "Invalid private key: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes form = c.form;
    // The two forms filled with one byte get their length here: 00 20, then 32 bytes of ff or 07.
    // The other forms start with 0 and already carry a length.
    if (form.size() == 34 && form[0] != 0) form[0] = 0, form[1] = 32;
    EcKey key(c.curve);
    rdr::MemInStream in(form.data(), int(form.size()));
    if (!c.message) {
      EXPECT_TRUE(key.readPrivate(in));
      // The value is written back at the same 66 bytes it came in with.
      EXPECT_EQ(privateOf(key), form);
    } else {
      EXPECT_TRUE(startsWith(messageOf([&] { key.readPrivate(in); }), c.message));
    }
  }
}

// Both directions must give the same secret. One peer holds only a public key and the other is a
// complete key, so sharedSecret has to work with either.
TEST(EcKeyDh, BothSidesAgree) {
  const struct {
    EcKey::Curve curve;
    int length;
  } kCases[] = {{EcKey::Curve25519, 32}, {EcKey::Curve448, 56}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.curve);
    EcKey a(c.curve), b(c.curve);
    a.generate();
    b.generate();
    EcKey bPublic(c.curve);
    b.copyPublicKey(&bPublic);
    plat::MBuf<unsigned char> ab, ba;
    a.sharedSecret(ab, bPublic);
    b.sharedSecret(ba, a);
    ASSERT_EQ(ab.length(), c.length);
    EXPECT_EQ(toHex(ab.data(), ab.length()), toHex(ba.data(), ba.length()));
    // ab was declared as an ordinary buffer, so sharedSecret is what makes it secure.
    EXPECT_TRUE(ab.isSecure());
  }
}

TEST(EcKeyDh, SecretsEqualOpensslDerive) {
  SKIP_WITHOUT_OPENSSL();
  struct Case {
    EcKey::Curve curve;
    const char* algorithm;
    int bytes;
    // Three bits for X25519, whose cofactor is 8, and two for X448, whose cofactor is 4.
    int clearBits;  // low bits cleared by the clamping
  };
  const Case kCases[] = {{EcKey::Curve25519, "X25519", 32, 3}, {EcKey::Curve448, "X448", 56, 2}};
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.algorithm);
    const std::string alg = c.algorithm;
    ASSERT_TRUE(openssl(dir, "genpkey -algorithm " + alg + " -out a.pem"));
    ASSERT_TRUE(openssl(dir, "genpkey -algorithm " + alg + " -out c.pem"));
    ASSERT_TRUE(openssl(dir, "pkey -in a.pem -outform DER -out a.der"));
    ASSERT_TRUE(openssl(dir, "pkey -in c.pem -pubout -out c.pub"));
    ASSERT_TRUE(openssl(dir, "pkey -in c.pem -pubout -outform DER -out c.pubder"));
    ASSERT_TRUE(openssl(dir, "pkeyutl -derive -inkey a.pem -peerkey c.pub -out ac.secret"));
    Bytes der = readFile(dir.file("a.der"));
    Bytes scalar(der.end() - c.bytes, der.end());
    // The cast keeps the low byte of the shift: 0xff << 3 gives 0xf8 and 0xff << 2 gives 0xfc.
    scalar[0] &= uint8_t(0xff << c.clearBits);
    // X25519 clears bit 255 and sets bit 254. X448 uses all 56 bytes and just sets the top bit,
    // 447.
    if (c.bytes == 32)
      scalar[31] = (scalar[31] & 127) | 64;
    else
      scalar[55] |= 128;
    Bytes form = {0, static_cast<unsigned char>(c.bytes)};
    Bytes be = reversed(scalar);
    form.insert(form.end(), be.begin(), be.end());
    EcKey a(c.curve);
    rdr::MemInStream privIn(form.data(), int(form.size()));
    ASSERT_TRUE(a.readPrivate(privIn));

    Bytes pubDer = readFile(dir.file("c.pubder"));
    Bytes value = {static_cast<unsigned char>(c.bytes)};
    value.insert(value.end(), pubDer.end() - c.bytes, pubDer.end());
    EcKey peer(c.curve);
    rdr::MemInStream pubIn(value.data(), int(value.size()));
    ASSERT_TRUE(peer.readPublic(pubIn));
    plat::MBuf<unsigned char> secret;
    a.sharedSecret(secret, peer);
    // Compared without reversal: the secret comes out in the byte order openssl writes.
    EXPECT_EQ(toHex(secret.data(), secret.length()), toHex(readFile(dir.file("ac.secret"))));
  }
}

std::string repeat(const char* hex, int times) {
  std::string out;
  for (int i = 0; i < times; i++)
    out += hex;
  return out;
}

// u-coordinates of small order (RFC 7748 section 6 and the curves' known
// low-order points), little-endian.
struct LowOrderCase {
  EcKey::Curve curve;
  const char* name;
  // Hex without the length byte, which the test puts in front.
  std::string u;
};
// For Curve25519 p is 2^255 - 19, so its low byte is 0x100 - 19 = 0xed, followed by thirty ff and
// 7f. The values p and p + 1 are second encodings of 0 and 1, which a check against the plain 0
// and 1 would miss.
const LowOrderCase kLowOrder[] = {
    {EcKey::Curve25519, "0", repeat("00", 32)},
    {EcKey::Curve25519, "1", "01" + repeat("00", 31)},
    {EcKey::Curve25519, "order 8 (a)",
     "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"},
    {EcKey::Curve25519, "order 8 (b)",
     "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"},
    {EcKey::Curve25519, "p - 1", "ec" + repeat("ff", 30) + "7f"},
    {EcKey::Curve25519, "p", "ed" + repeat("ff", 30) + "7f"},
    {EcKey::Curve25519, "p + 1", "ee" + repeat("ff", 30) + "7f"},
    {EcKey::Curve448, "0", repeat("00", 56)},
    {EcKey::Curve448, "1", "01" + repeat("00", 55)},
    // p = 2^448 - 2^224 - 1
    {EcKey::Curve448, "p - 1", "fe" + repeat("ff", 27) + "fe" + repeat("ff", 27)},
    {EcKey::Curve448, "p", repeat("ff", 28) + "fe" + repeat("ff", 27)},
};

// A clamped scalar is a multiple of 8 for X25519 and of 4 for X448, so multiplying one of these
// points gives zero whatever the private key is. That is why a random own key will do. readPublic
// accepts the values; the refusal comes from sharedSecret.
TEST(EcKeyDh, LowOrderPeerValuesAreRefused) {
  for (const LowOrderCase& c : kLowOrder) {
    SCOPED_TRACE(std::string(c.curve == EcKey::Curve25519 ? "X25519 " : "X448 ") + c.name);
    Bytes value = fromHex(c.u);
    value.insert(value.begin(), static_cast<unsigned char>(value.size()));
    EcKey peer(c.curve);
    rdr::MemInStream in(value.data(), int(value.size()));
    ASSERT_TRUE(peer.readPublic(in));
    EcKey own(c.curve);
    own.generate();
    // Four bytes with a marker show whether a failed call changes the caller's buffer.
    plat::MBuf<unsigned char> secret(4);
    secret.data()[0] = 0x5a;
    EXPECT_TRUE(startsWith(messageOf([&] { own.sharedSecret(secret, peer); }),
                           "Error generating secret key"));
    EXPECT_EQ(secret.length(), 4);  // untouched
    EXPECT_EQ(secret.data()[0], 0x5a);
  }
}

TEST(EcKeyDh, WrongKindOrCurveIsRefused) {
  EcKey p256(EcKey::P256), x25519(EcKey::Curve25519), x448(EcKey::Curve448);
  p256.generate();
  x25519.generate();
  x448.generate();
  plat::MBuf<unsigned char> out;
  // The curves match here, so the refusal is about the kind of key: P curves have no key agreement
  // in this class.
  EXPECT_EQ(messageOf([&] { p256.sharedSecret(out, p256); }),
            "Operation not supported for key type");
  try {
    x25519.sharedSecret(out, x448);
    ADD_FAILURE() << "accepted";
  } catch (plat::AssertionFail& e) {
    // The text is the asserted expression itself, so renaming these members in EcKey means
    // changing the test too.
    EXPECT_STREQ(e.expression(), "peerKey.impl->curve == impl->curve");
  }
  const Bytes before = publicOf(x448);
  try {
    // x448 is the target of the copy. The check has to come before any change, because its public
    // and private values are compared afterwards.
    x25519.copyPublicKey(&x448);
    ADD_FAILURE() << "accepted";
  } catch (plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression(), "pubKey->impl->curve == impl->curve");
  }
  EXPECT_EQ(publicOf(x448), before);
  // Two length bytes and 56 bytes of scalar.
  EXPECT_EQ(privateOf(x448).size(), 58u);  // still its own private value
}

struct EcdsaCase {
  EcKey::Curve curve;
  const char* opensslCurve;
  // Hash length in bits, which must name the same hash as digest.
  int shaLen;
  const char* digest;
};
const EcdsaCase kEcdsa[] = {
    {EcKey::P256, "prime256v1", 256, "sha256"},
    {EcKey::P384, "secp384r1", 384, "sha384"},
    {EcKey::P521, "secp521r1", 512, "sha512"},
};

// Builds the stream form: a two-byte total length, then r and s padded to a common width. DER
// drops leading zeros, so a 31-byte r beside a 32-byte s gives l = 32 and a total of 64. Should
// both be short, l shrinks with them.
Bytes ourSignatureFromDer(const Bytes& der) {
  std::vector<DerItem> items = derSequence(der);
  Bytes r = derUnsigned(items.at(0).content);
  Bytes s = derUnsigned(items.at(1).content);
  const size_t l = std::max(r.size(), s.size());
  Bytes out = {static_cast<unsigned char>((2 * l) >> 8), static_cast<unsigned char>(2 * l)};
  appendBigEndian(out, r, l);
  appendBigEndian(out, s, l);
  return out;
}

// The inverse: 00 40 means 64 bytes, so r is the first 32 after the header and s the rest.
Bytes derFromOurSignature(const Bytes& sig) {
  const size_t l = ((size_t(sig[0]) << 8) | sig[1]) / 2;
  Bytes r(sig.begin() + 2, sig.begin() + 2 + long(l));
  Bytes s(sig.begin() + 2 + long(l), sig.end());
  Bytes body = derInteger(r);
  Bytes si = derInteger(s);
  body.insert(body.end(), si.begin(), si.end());
  return derSequenceOf(body);
}

TEST(EcKeyEcdsa, SignaturesInteroperateWithOpenssl) {
  SKIP_WITHOUT_OPENSSL();
  TempDir dir;
  writeFile(dir.file("msg"), kMessage);
  for (const EcdsaCase& c : kEcdsa) {
    SCOPED_TRACE(c.opensslCurve);
    const std::string d = c.digest;
    ASSERT_TRUE(openssl(
        dir, std::string("ecparam -name ") + c.opensslCurve + " -genkey -noout -out k.pem"));
    ASSERT_TRUE(openssl(dir, "ec -in k.pem -outform DER -out k.der"));
    ASSERT_TRUE(openssl(dir, "ec -in k.pem -pubout -outform DER -out pub.der"));
    ASSERT_TRUE(openssl(dir, "dgst -" + d + " -sign k.pem -out theirs.sig msg"));

    // The SEC1 private key is a sequence of a version and then the private octets, so item 1 is
    // the scalar, already big-endian.
    std::vector<DerItem> sec1 = derSequence(readFile(dir.file("k.der")));
    Bytes priv = sec1.at(1).content;
    Bytes form = {static_cast<unsigned char>(priv.size() >> 8),
                  static_cast<unsigned char>(priv.size())};
    form.insert(form.end(), priv.begin(), priv.end());
    EcKey key(c.curve);
    rdr::MemInStream privIn(form.data(), int(form.size()));
    ASSERT_TRUE(key.readPrivate(privIn));
    rdr::MemOutStream point;
    key.writePoint(point);
    Bytes spki = readFile(dir.file("pub.der"));
    // The public key encoding ends in the uncompressed point, so its tail must equal what
    // writePoint gives.
    EXPECT_EQ(toHex(point.data(), point.length()),
              toHex(Bytes(spki.end() - point.length(), spki.end())));

    Bytes theirs = ourSignatureFromDer(readFile(dir.file("theirs.sig")));
    rdr::MemInStream sigIn(theirs.data(), int(theirs.size()));
    EXPECT_TRUE(key.readVerify(sigIn, int(kMessage.size()), kMessage.data(), c.shaLen));
    // readVerify must use up exactly the signature, so that whatever follows in a stream can still
    // be read.
    EXPECT_EQ(sigIn.nUnread(), 0);
    std::string changed = kMessage + "!";
    // The first stream has been read to its end, so the second check needs its own.
    rdr::MemInStream sigIn2(theirs.data(), int(theirs.size()));
    EXPECT_TRUE(startsWith(
        messageOf([&] { key.readVerify(sigIn2, int(changed.size()), changed.data(), c.shaLen); }),
        "Invalid signature: "));

    rdr::MemOutStream ours;
    key.sign(ours, int(kMessage.size()), kMessage.data(), c.shaLen);
    Bytes sig(ours.data(), ours.data() + ours.length());
    writeFile(dir.file("ours.sig"), derFromOurSignature(sig));
    EXPECT_TRUE(
        openssl(dir, "dgst -" + d + " -verify pub.der -keyform DER -signature ours.sig msg"));
    // Deterministic: the same message gives the same signature.
    rdr::MemOutStream again;
    key.sign(again, int(kMessage.size()), kMessage.data(), c.shaLen);
    EXPECT_EQ(Bytes(again.data(), again.data() + again.length()), sig);
  }
}

// An order of 32 bytes allows at most 64 for r and s together; 66 would mean 33 each, and 63
// cannot be split evenly. Only the two length bytes are supplied, so a reader that waited for the
// rest first would block and not report the length.
TEST(EcKeyEcdsa, SignatureLengthIsCheckedBeforeReadingIt) {
  EcKey key(EcKey::P256);
  key.generate();
  struct Case {
    const char* name;
    uint16_t total;
  };
  const Case kCases[] = {{"zero", 0}, {"odd", 63}, {"longer than the order", 66}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes header = {static_cast<unsigned char>(c.total >> 8), static_cast<unsigned char>(c.total)};
    TrickleInStream in(header);
    in.feed(2);  // r and s never arrive
    EXPECT_EQ(messageOf([&] { key.readVerify(in, 3, "abc", 256); }), "Invalid signature length");
  }
}

TEST(EcKeyEcdsa, MontgomeryKeysDoNotSign) {
  EcKey key(EcKey::Curve25519);
  key.generate();
  rdr::MemOutStream out;
  EXPECT_EQ(messageOf([&] { key.sign(out, 3, "abc", 256); }),
            "Operation not supported for key type");
  // 64 is a length that a P-256 key would take, so what is refused here is the key type.
  Bytes sig = {0, 64};
  sig.insert(sig.end(), 64, 1);
  rdr::MemInStream in(sig.data(), int(sig.size()));
  EXPECT_EQ(messageOf([&] { key.readVerify(in, 3, "abc", 256); }),
            "Operation not supported for key type");
}

TEST(EcKey, CopiedPublicKeyHasNoPrivatePart) {
  EcKey source(EcKey::P384), target(EcKey::P384);
  source.generate();
  // Gives target a private value of its own, so the test shows that the copy drops it and does not
  // leave it beside a foreign public key.
  target.generate();
  source.copyPublicKey(&target);
  EXPECT_TRUE(target == source);
  // A zero length and no value.
  EXPECT_EQ(toHex(privateOf(target)), "0000");
  rdr::MemOutStream out;
  EXPECT_THROW(target.sign(out, 3, "abc", 256), crypto::MbedTlsException);
}

TEST(EcKey, SeedGivesAClampedCurve25519Key) {
  struct Case {
    const char* name;
    unsigned char first;  // the seed's first (most significant) byte
    bool shift;
  };
  const Case kCases[] = {{"top bit set, no shift", 0xff, false},
                         {"top bit clear, no shift", 0x12, false},
                         {"shift", 0xff, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    plat::MBuf<unsigned char> seed(32);
    for (int i = 0; i < 32; i++)
      seed.data()[i] = static_cast<unsigned char>(0x5a + 3 * i);
    seed.data()[0] = c.first;
    EcKey key(EcKey::Curve25519);
    key.setFromNcwSeed(seed, c.shift);
    Bytes priv = privateOf(key);
    ASSERT_EQ(priv.size(), 34u);
    // The first two bytes are the length, so priv[2] is the most significant byte of the scalar
    // and priv[33] the least.
    EXPECT_EQ(priv[2] & 0xc0, 0x40);  // bit 254 set, bit 255 clear
    EXPECT_EQ(priv[33] & 7, 0);       // bits 0 to 2 clear
    EcKey again(EcKey::Curve25519);
    rdr::MemInStream in(priv.data(), int(priv.size()));
    // readPrivate refuses unclamped scalars, so reading the value back checks the clamping again.
    // The comparison below shows that the seeded key already had the matching public point.
    ASSERT_TRUE(again.readPrivate(in));
    EXPECT_TRUE(again == key);
  }
}

}  // namespace
