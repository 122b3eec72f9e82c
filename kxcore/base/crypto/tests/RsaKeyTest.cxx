// RSA keys: byte forms, incremental reads, and every operation checked
// against keys, signatures and ciphertexts of the openssl tool.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CryptoTestUtil.h"
#include "TestHex.h"
#include "crypto/BigNumOverflow.h"
#include "crypto/MbedTlsException.h"
#include "crypto/RsaKeyHash.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPublicKey.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using namespace crypto_test;

namespace {

const std::string kMessage = "The quick brown fox jumps over the lazy dog";

// ASSERT_TRUE needs a void function and leaves just this helper, so after a failed read the caller
// still runs on. A record that ends early throws instead.
void loadPrivate(crypto::RsaPrivateKey& key, const Bytes& record) {
  rdr::MemInStream in(record.data(), int(record.size()));
  ASSERT_TRUE(key.read(in));
}

// Collects what a writer puts out as Bytes, so that the various write and sign calls can be
// compared with records and files byte by byte.
Bytes written(const std::function<void(rdr::OutStream&)>& write) {
  rdr::MemOutStream out;
  write(out);
  return Bytes(out.data(), out.data() + out.length());
}

// The signature or ciphertext of a block: the bytes after its u16 length.
Bytes blockBody(const Bytes& block) {
  EXPECT_GE(block.size(), 2u);
  // The prefix is big-endian and does not count itself. A 2048-bit key gives 01 00, that is 256,
  // in a block of 258 bytes.
  EXPECT_EQ(size_t((block[0] << 8) | block[1]), block.size() - 2);
  return Bytes(block.begin() + 2, block.end());
}

// The reverse of blockBody, used to wrap raw openssl output for the stream readers. The two length
// bytes limit the body to 65535 bytes; 255 bytes get the prefix 00 ff.
Bytes asBlock(const Bytes& body) {
  Bytes block = {static_cast<unsigned char>(body.size() >> 8),
                 static_cast<unsigned char>(body.size())};
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

// A public record with bits in its header and an N of nb bytes (top bits
// set, odd).
Bytes publicRecord(uint32_t bits, bool variableE) {
  Bytes record;
  appendU32(record, bits);
  const size_t nb = (bits + 7) / 8;
  record.insert(record.end(), nb, 0xff);
  if (variableE) {
    // A u16 length of 3, then the exponent 01 00 01. With 512 bits the whole record has 4 + 64 + 5
    // = 73 bytes.
    record.insert(record.end(), {0, 3, 1, 0, 1});
  } else {
    // The fixed form pads the exponent on the left to the size of N: for 512 bits 61 zero bytes
    // and then 01 00 01, 132 bytes in the whole record. This needs nb to be at least 3.
    record.insert(record.end(), nb - 3, 0);
    record.insert(record.end(), {1, 0, 1});
  }
  return record;
}

// Turns the outcome of a call into text. An exception that is no plat::Exception passes through
// and fails the test.
template <typename F>
std::string messageOf(F&& f) {
  try {
    f();
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "(no exception)";
}

TEST(RsaKeyForms, PublicRecordSizesAndExponentPlacement) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey key;
  loadPrivate(key, ossl.privateRecord);
  struct Case {
    bool variableE;
    size_t size;
    const char* tail;  // the exponent as written
  };
  // With 256 bytes of N, the fixed form has 4 + 256 + 256 = 516 bytes and the variable one 4 + 256
  // + 2 + 3 = 265.
  const Case kCases[] = {{false, 516, "010001"}, {true, 265, "0003010001"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.variableE);
    Bytes form = written([&](rdr::OutStream& out) { key.writeBody(out, c.variableE); });
    ASSERT_EQ(form.size(), c.size);
    EXPECT_EQ(toHex(form.data(), 4), "00000800");
    // Two hex digits stand for one byte, so the tails are 3 and 5 bytes long; the longer one
    // includes the u16 length of the exponent.
    const size_t tailLen = strlen(c.tail) / 2;
    EXPECT_EQ(toHex(form.data() + form.size() - tailLen, tailLen), c.tail);
    if (!c.variableE) {
      // E fills 256 bytes, the first 253 of them zero.
      for (size_t i = 4 + 256; i < 4 + 256 + 253; i++)
        ASSERT_EQ(form[i], 0) << i;
    }
    // Reads the form back and compares it with the public part taken straight from the private
    // key, so an error that the writer and the reader share does not go unnoticed.
    crypto::RsaPublicKey back;
    rdr::MemInStream in(form.data(), int(form.size()));
    ASSERT_TRUE(back.read(in, c.variableE));
    crypto::RsaPublicKey expected;
    expected.assign(key);
    EXPECT_TRUE(back == expected);
  }
  // 4 header bytes, then N, E and D of 256 bytes and five numbers of 128 bytes: 4 + 768 + 640 =
  // 1412.
  EXPECT_EQ(ossl.privateRecord.size(), 1412u);
  EXPECT_EQ(written([&](rdr::OutStream& out) { key.write(out); }), ossl.privateRecord);
}

// A key that holds nothing writes four 0xff bytes where the bit count would stand, and nothing
// after them. Reading the marker back counts as a complete read and leaves a key of 0 bits.
TEST(RsaKeyForms, EmptyKeyIsTheNoKeyMarker) {
  crypto::RsaPublicKey pub;
  crypto::RsaPrivateKey priv;
  EXPECT_EQ(pub.mBits(), 0);
  const Bytes marker = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(written([&](rdr::OutStream& out) { pub.write(out, true); }), marker);
  EXPECT_EQ(written([&](rdr::OutStream& out) { priv.write(out); }), marker);

  rdr::MemInStream in(marker.data(), 4);
  ASSERT_TRUE(pub.read(in, false));
  EXPECT_EQ(pub.mBits(), 0);
  rdr::MemInStream in2(marker.data(), 4);
  ASSERT_TRUE(priv.read(in2));
  EXPECT_EQ(priv.mBits(), 0);
}

TEST(RsaKeyForms, HeaderBitCountMustBeSupported) {
  struct Case {
    uint32_t bits;
    bool accepted;
  };
  // Both ends of the range, 512 and 8192, are accepted and their outer neighbours refused.
  // 0xFFFFFFFE is one below the no-key marker and must not be taken for it.
  const Case kCases[] = {{511, false},  {512, true}, {2048, true},       {8192, true},
                         {8193, false}, {0, false},  {0xFFFFFFFE, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bits);
    // Refused counts are patched into the header of a 512-bit record. Building a record from them
    // directly would not work: for 0 bits nb is 0 and nb - 3 wraps round.
    Bytes record = publicRecord(c.accepted ? c.bits : 512, false);
    record[0] = uint8_t(c.bits >> 24);
    record[1] = uint8_t(c.bits >> 16);
    record[2] = uint8_t(c.bits >> 8);
    record[3] = uint8_t(c.bits);
    crypto::RsaPublicKey key;
    rdr::MemInStream in(record.data(), int(record.size()));
    if (c.accepted) {
      EXPECT_TRUE(key.read(in, false));
      EXPECT_EQ(key.mBits(), int(c.bits));
      // The read must take the whole record: for 512 bits that is 4 + 64 + 64 = 132 bytes.
      EXPECT_EQ(in.nUnread(), 0);
    } else {
      try {
        key.read(in, false);
        ADD_FAILURE() << "accepted";
      } catch (crypto::MbedTlsException& e) {
        EXPECT_STREQ(e.message(), "Unsupported RSA key length");
        // Code 0 sets this refusal apart from the errors elsewhere in these tests that are
        // expected to carry a nonzero code.
        EXPECT_EQ(e.code(), 0);
      }
    }
  }
}

TEST(RsaKeyForms, BadNumbersAreRefused) {
  struct Case {
    const char* name;
    bool variableE;
    // Edits an otherwise valid 512-bit record in place, so that a single number in it is bad.
    std::function<void(Bytes&)> damage;
    const char* text;
  };
  // N fills bytes 4 to 67, so in the variable form the length of E stands at 68 and 69. A length
  // of 65 is one more than the 64 bytes of N. In the fixed form, clearing the two ones of 01 00 01
  // leaves an exponent of 0.
  const Case kCases[] = {
      {"variable E longer than N", true, [](Bytes& r) { r[4 + 64] = 0, r[4 + 65] = 65; },
       "bigNumReadV overflow"},
      {"variable E of length 0", true, [](Bytes& r) { r[4 + 64] = 0, r[4 + 65] = 0; },
       "bigNumReadF invalid bytes"},
      {"fixed E of value 0", false, [](Bytes& r) { r[r.size() - 3] = 0, r.back() = 0; },
       "bigNumReadF invalid bytes"},
      {"N of value 0", false, [](Bytes& r) { std::fill(r.begin() + 4, r.begin() + 68, 0); },
       "bigNumReadF invalid bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes record = publicRecord(512, c.variableE);
    c.damage(record);
    crypto::RsaPublicKey key;
    rdr::MemInStream in(record.data(), int(record.size()));
    try {
      key.read(in, c.variableE);
      ADD_FAILURE() << "accepted";
    } catch (crypto::BigNumOverflow& e) {
      EXPECT_STREQ(e.message(), c.text);
      EXPECT_STREQ(e.type(), "");
    }
  }
}

// A read that runs out of bytes must keep its place and go on when called again with the same key.
// The proof is that writing the key back gives the original record, however the bytes arrived.
TEST(RsaKeyForms, PiecewiseReadsGiveTheWholeRecordsKey) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey whole;
  loadPrivate(whole, ossl.privateRecord);
  struct Case {
    const char* name;
    Bytes record;
    std::function<bool(rdr::InStream&)> read;
    std::function<Bytes()> writeBack;
  };
  // The key objects outlive a single read: both public rows share one and the split loop uses it
  // again and again. So a finished read must also leave the key ready to start on a new record.
  auto pub = std::make_shared<crypto::RsaPublicKey>();
  auto priv = std::make_shared<crypto::RsaPrivateKey>();
  const Case kCases[] = {
      {"public fixed", written([&](rdr::OutStream& o) { whole.writeBody(o, false); }),
       [&](rdr::InStream& in) { return pub->read(in, false); },
       [&] { return written([&](rdr::OutStream& o) { pub->write(o, false); }); }},
      {"public variable", written([&](rdr::OutStream& o) { whole.writeBody(o, true); }),
       [&](rdr::InStream& in) { return pub->read(in, true); },
       [&] { return written([&](rdr::OutStream& o) { pub->write(o, true); }); }},
      {"private", ossl.privateRecord, [&](rdr::InStream& in) { return priv->read(in); },
       [&] { return written([&](rdr::OutStream& o) { priv->write(o); }); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // One byte at a time: every call before the last is incomplete.
    TrickleInStream in(c.record);
    int calls = 0;
    bool done = false;
    while (!done) {
      // One more byte, then another try. An incomplete read may return false or throw
      // BlockException, and both count as not done.
      in.feed(1);
      calls++;
      try {
        done = c.read(in);
      } catch (rdr::BlockException&) {
      }
      // Ends the loop if the key is still not complete once the stream is fully fed and there have
      // been more calls than bytes; otherwise a reader that never finishes would hang the test.
      ASSERT_TRUE(done || !in.allFed() || calls <= int(c.record.size()));
    }
    // One call per byte means that the key was complete at the last byte and no sooner.
    EXPECT_EQ(calls, int(c.record.size()));
    EXPECT_EQ(c.writeBack(), c.record);
    // Two pieces, split at every tenth byte.
    for (size_t split = 0; split < c.record.size(); split += 10) {
      TrickleInStream twoPieces(c.record);
      // The first split is 0, so the first call finds no bytes and the second gets the whole
      // record at once.
      twoPieces.feed(split);
      bool first = false;
      try {
        first = c.read(twoPieces);
      } catch (rdr::BlockException&) {
      }
      ASSERT_FALSE(first) << split;
      twoPieces.feed(c.record.size());
      // The same key continues on the same stream. Starting over at this point would lose the
      // numbers it had already taken in.
      ASSERT_TRUE(c.read(twoPieces)) << split;
      ASSERT_EQ(c.writeBack(), c.record) << split;
    }
  }
}

TEST(RsaKeyForms, NothingAvailableGivesFalseAndConsumesNothing) {
  // Nothing is fed, so the stream holds a record that is not available yet. The position must stay
  // at 0 for the caller to be able to try again later.
  TrickleInStream in(publicRecord(512, false));
  crypto::RsaPublicKey key;
  EXPECT_FALSE(key.read(in, false));
  EXPECT_EQ(in.committed(), 0);
  EXPECT_EQ(in.pos(), 0);
}

TEST(RsaKeyForms, TruncatedOrGarbageRecordsNeverCrash) {
  NEED_OPENSSL_KEY();
  // Every truncation of the private record ends the memory stream early.
  for (size_t len = 0; len < ossl.privateRecord.size(); len += 7) {
    // The lengths run 0, 7, 14 up to 1407, with a new key for each so that no half-read state
    // carries over. A memory stream cannot get more bytes, so a short record must throw rather
    // than return false.
    crypto::RsaPrivateKey key;
    rdr::MemInStream in(ossl.privateRecord.data(), int(len));
    EXPECT_THROW(key.read(in), plat::Exception) << len;
  }
  // Random bytes behind a valid header: either a key or an exception.
  crypto::RsaPrivateKey sample;
  loadPrivate(sample, ossl.privateRecord);
  for (int i = 0; i < 64; i++) {
    Bytes record = ossl.privateRecord;
    // Starts behind the header, so the bit count stays valid, and changes every byte up to every
    // fifth, depending on i.
    for (size_t j = 4; j < record.size(); j += 1 + size_t(i % 5))
      record[j] = static_cast<unsigned char>(record[j] * 31 + i);
    crypto::RsaPrivateKey key;
    rdr::MemInStream in(record.data(), int(record.size()));
    // Has no expectation on the outcome. A plat::Exception is an accepted answer, while a crash or
    // an exception of another type fails the test.
    try {
      if (key.read(in)) key.check();
    } catch (plat::Exception&) {
    }
  }
}

TEST(RsaPublicKey, PemFormsEqualTheRecordForm) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey fromRecord;
  fromRecord.assign(priv);
  // Both PEM forms must lead to the same key and the same DER, so writeDer must not depend on the
  // form that was read.
  const std::string* const kPems[] = {&ossl.spkiPem, &ossl.pkcs1Pem};
  for (const std::string* pem : kPems) {
    SCOPED_TRACE(pem->substr(0, 30));
    crypto::RsaPublicKey key;
    key.readPem(pem->c_str());
    EXPECT_TRUE(key == fromRecord);
    plat::MBuf<unsigned char> der = key.writeDer();
    EXPECT_EQ(Bytes(der.data(), der.data() + der.length()), ossl.publicDer);
  }
  plat::MBuf<unsigned char> der = fromRecord.writeDer();
  EXPECT_EQ(Bytes(der.data(), der.data() + der.length()), ossl.publicDer);
  EXPECT_STREQ(fromRecord.describe().str(), "RSA key with 2048 bits");
}

TEST(RsaPublicKey, UnusablePemLeavesTheKeyEmpty) {
  NEED_OPENSSL_KEY();
  TempDir dir;
  // An elliptic-curve key is well-formed PEM and a valid public key, but not RSA. It gets past the
  // parser and reaches the check of the key type.
  ASSERT_TRUE(openssl(dir, "ecparam -name prime256v1 -genkey -noout -out ec.pem"));
  ASSERT_TRUE(openssl(dir, "ec -in ec.pem -pubout -out ecpub.pem"));
  Bytes ecPem = readFile(dir.file("ecpub.pem"));
  struct Case {
    std::string text;
    const char* message;  // expected start of the message
    bool library;         // an MbedTlsException with the library's code
  };
  const Case kCases[] = {
      {"not a key", "mbedtls_pk_parse_public_key: ", true},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "mbedtls_pk_parse_public_key: ", true},
      {std::string(ecPem.begin(), ecPem.end()), "Invalid key type, expected an RSA public key",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    crypto::RsaPublicKey key;
    // Gives the key 2048 bits first. Without this the final check for 0 bits would pass even if a
    // failed readPem left the key untouched.
    key.readPem(ossl.spkiPem.c_str());  // a key that the failure must drop
    try {
      key.readPem(c.text.c_str());
      ADD_FAILURE() << "accepted";
    } catch (crypto::MbedTlsException& e) {
      // Each handler confirms that the row expected its kind of exception, so an error of the
      // wrong type fails even if its text fits. Library messages are compared by their start, the
      // one for the key type in full.
      EXPECT_TRUE(c.library);
      EXPECT_NE(e.code(), 0);
      EXPECT_EQ(std::string(e.message()).rfind(c.message, 0), 0u) << e.message();
      EXPECT_STREQ(e.type(), "MbedTls");
    } catch (plat::Exception& e) {
      EXPECT_FALSE(c.library);
      EXPECT_STREQ(e.message(), c.message);
    }
    EXPECT_EQ(key.mBits(), 0);
  }
}

// Pairs the digest length the key classes take, in bits, with the name the openssl command line
// uses. 160 stands for SHA-1.
struct ShaCase {
  int shaLen;
  const char* opensslDigest;
};
const ShaCase kPkcs1Shas[] = {{160, "sha1"}, {256, "sha256"}, {512, "sha512"}};

TEST(RsaSignatures, Pkcs1SignaturesEqualOpenssls) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  // Openssl signs this file while our side signs kMessage directly, so both work on the same
  // bytes.
  writeFile(ossl.dir.file("msg"), kMessage);
  for (const ShaCase& c : kPkcs1Shas) {
    SCOPED_TRACE(c.opensslDigest);
    const std::string sigFile = std::string("pkcs1.") + c.opensslDigest;
    ASSERT_TRUE(openssl(ossl.dir, std::string("dgst -") + c.opensslDigest + " -sign key.pem -out " +
                                      sigFile + " msg"));
    Bytes theirs = readFile(ossl.dir.file(sigFile));
    // PKCS#1 v1.5 signatures are deterministic: ours must be the same bytes.
    Bytes ours = blockBody(written([&](rdr::OutStream& out) {
      priv.signPkcs1(out, int(kMessage.size()), kMessage.data(), c.shaLen);
    }));
    EXPECT_EQ(toHex(ours), toHex(theirs));
    // Success is a plain return, so the call needs no expectation around it; a signature that does
    // not fit would throw and fail the test.
    pub.verifyPkcs1(int(theirs.size()), theirs.data(), int(kMessage.size()), kMessage.data(),
                    c.shaLen);
    // One more character changes the digest, so the signature that was just accepted must now be
    // refused.
    std::string changed = kMessage + ".";
    try {
      pub.verifyPkcs1(int(theirs.size()), theirs.data(), int(changed.size()), changed.data(),
                      c.shaLen);
      ADD_FAILURE() << "changed message verified";
    } catch (crypto::MbedTlsException& e) {
      EXPECT_EQ(std::string(e.message()).rfind("RSA verify error: ", 0), 0u) << e.message();
      EXPECT_NE(e.code(), 0);
    }
  }
}

TEST(RsaSignatures, PssSignaturesInteroperateWithOpenssl) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  writeFile(ossl.dir.file("msg"), kMessage);
  const ShaCase kCases[] = {{256, "sha256"}, {512, "sha512"}};
  for (const ShaCase& c : kCases) {
    SCOPED_TRACE(c.opensslDigest);
    // The salt is as long as the digest, 32 bytes for SHA-256 and 64 for SHA-512, which is the
    // length verifyPss insists on without anySalt.
    const std::string salt = std::to_string(c.shaLen / 8);
    const std::string pss = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:" + salt;
    // PSS mixes in a random salt, so two signatures of one message differ and cannot be compared
    // as bytes. Each side verifies the other's signature instead.
    Bytes ours = blockBody(written([&](rdr::OutStream& out) {
      priv.signPss(out, int(kMessage.size()), kMessage.data(), c.shaLen);
    }));
    writeFile(ossl.dir.file("ours.sig"), ours);
    EXPECT_TRUE(openssl(ossl.dir, std::string("dgst -") + c.opensslDigest + pss +
                                      " -verify spki.pem -signature ours.sig msg"));
    ASSERT_TRUE(openssl(ossl.dir, std::string("dgst -") + c.opensslDigest + pss +
                                      " -sign key.pem -out theirs.sig msg"));
    Bytes theirs = readFile(ossl.dir.file("theirs.sig"));
    // A salt of the digest's length must pass in the strict mode and in the tolerant one.
    for (bool anySalt : {false, true})
      pub.verifyPss(int(theirs.size()), theirs.data(), int(kMessage.size()), kMessage.data(),
                    c.shaLen, anySalt);
  }
}

// The salt here has 20 bytes where SHA-256 calls for 32. The same signature is refused with
// anySalt false and accepted with it true, so the refusal comes from the salt length alone.
TEST(RsaSignatures, PssSaltOtherThanTheDigestNeedsAnySalt) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  writeFile(ossl.dir.file("msg"), kMessage);
  ASSERT_TRUE(openssl(ossl.dir,
                      "dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20 "
                      "-sign key.pem -out salt20.sig msg"));
  Bytes sig = readFile(ossl.dir.file("salt20.sig"));
  EXPECT_THROW(
      pub.verifyPss(int(sig.size()), sig.data(), int(kMessage.size()), kMessage.data(), 256, false),
      crypto::MbedTlsException);
  pub.verifyPss(int(sig.size()), sig.data(), int(kMessage.size()), kMessage.data(), 256, true);
}

TEST(RsaSignatures, SignatureOfAnotherLengthIsRefused) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  // One byte short of the 256 that a 2048-bit key needs. The content does not matter, since the
  // length decides.
  Bytes sig(255, 1);
  struct Case {
    const char* name;
    std::function<void()> verify;
  };
  const Case kCases[] = {
      {"pkcs1", [&] { pub.verifyPkcs1(255, sig.data(), 3, "abc", 256); }},
      {"pss", [&] { pub.verifyPss(255, sig.data(), 3, "abc", 256, true); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.verify();
      ADD_FAILURE() << "accepted";
    } catch (crypto::MbedTlsException& e) {
      EXPECT_STREQ(e.message(), "RSA verify error: bad length 255 (should be 256)");
      EXPECT_EQ(e.code(), 0);
    }
  }
}

TEST(RsaSignatures, ReadVerifyWaitsForTheWholeBlock) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  // Pairs a signer with the matching stream reader, so that both paddings go through the same
  // steps.
  struct Case {
    const char* name;
    std::function<void(rdr::OutStream&)> sign;
    std::function<bool(rdr::InStream&)> readVerify;
  };
  const std::string& m = kMessage;
  const Case kCases[] = {
      {"pkcs1", [&](rdr::OutStream& o) { priv.signPkcs1(o, int(m.size()), m.data(), 256); },
       [&](rdr::InStream& in) { return pub.readVerifyPkcs1(in, int(m.size()), m.data(), 256); }},
      {"pss", [&](rdr::OutStream& o) { priv.signPss(o, int(m.size()), m.data(), 512); },
       [&](rdr::InStream& in) {
         return pub.readVerifyPss(in, int(m.size()), m.data(), 512, false);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes block = written(c.sign);
    // This byte belongs to whatever follows the signature and must be left in the stream: of the
    // 259 bytes, 258 are to be committed.
    block.push_back(0x42);  // the next message's first byte
    TrickleInStream in(block);
    // 100 of the 258 bytes: the length prefix is there but the signature is not complete, so the
    // reader must answer false and neither verify nor throw yet.
    in.feed(100);
    EXPECT_FALSE(c.readVerify(in));
    in.feed(block.size());
    EXPECT_TRUE(c.readVerify(in));
    EXPECT_EQ(in.committed(), int(block.size()) - 1);
    // A damaged signature throws, and its block is consumed all the same.
    block[10] ^= 1;
    // Byte 10 lies behind the two length bytes, so the damaged block still has the right size and
    // fails in the verification itself.
    TrickleInStream bad(block);
    bad.feed(block.size());
    EXPECT_THROW(c.readVerify(bad), crypto::MbedTlsException);
    // The stream has to stand at the next message even after a failure, or a caller that catches
    // the exception would read signature bytes as data.
    EXPECT_EQ(bad.committed(), int(block.size()) - 1);
  }
}

TEST(RsaEncryption, OaepInteroperatesWithOpenssl) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  const std::string secret = "0123456789abcdef0123456789abcdef";
  writeFile(ossl.dir.file("secret"), secret);
  const ShaCase kCases[] = {{256, "sha256"}, {512, "sha512"}};
  for (const ShaCase& c : kCases) {
    SCOPED_TRACE(c.opensslDigest);
    // The digest for the mask is set as well as the one for the padding, since both sides must
    // agree on both while our calls take a single length for them.
    const std::string oaep = std::string(" -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:") +
                             c.opensslDigest + " -pkeyopt rsa_mgf1_md:" + c.opensslDigest;
    ASSERT_TRUE(
        openssl(ossl.dir, "pkeyutl -encrypt -pubin -inkey spki.pem -in secret -out c1" + oaep));
    Bytes block = asBlock(readFile(ossl.dir.file("c1")));
    rdr::MemInStream in(block.data(), int(block.size()));
    // Starts out empty; decryptOaep must set its length to the 32 bytes of the secret.
    plat::MBuf<unsigned char> plain(0);
    ASSERT_TRUE(priv.decryptOaep(in, plain, c.shaLen));
    EXPECT_EQ(std::string(plain.data(), plain.data() + plain.length()), secret);
    EXPECT_TRUE(plain.isSecure());

    // OAEP is randomised, so our ciphertext cannot be compared with openssl's. Openssl has to
    // decrypt it instead.
    Bytes ours = blockBody(written([&](rdr::OutStream& out) {
      pub.encryptOaep(out, int(secret.size()), secret.data(), c.shaLen);
    }));
    writeFile(ossl.dir.file("c2"), ours);
    ASSERT_TRUE(openssl(ossl.dir, "pkeyutl -decrypt -inkey key.pem -in c2 -out p2" + oaep));
    Bytes back = readFile(ossl.dir.file("p2"));
    EXPECT_EQ(std::string(back.begin(), back.end()), secret);
  }
}

TEST(RsaEncryption, Pkcs1v15InteroperatesWithOpenssl) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  const std::string secret = "sixteen byte key";
  writeFile(ossl.dir.file("secret16"), secret);
  // No padding option is given, so pkeyutl uses its default, PKCS#1 v1.5.
  ASSERT_TRUE(openssl(ossl.dir, "pkeyutl -encrypt -pubin -inkey spki.pem -in secret16 -out c3"));
  Bytes block = asBlock(readFile(ossl.dir.file("c3")));
  // -1 asks for no particular length and 16 is the true length of the secret. Neither may change
  // the result for a well-formed block.
  for (int expectedLen : {-1, 16}) {
    SCOPED_TRACE(expectedLen);
    rdr::MemInStream in(block.data(), int(block.size()));
    plat::MBuf<unsigned char> plain(0);
    ASSERT_TRUE(priv.decryptLenient(in, plain, expectedLen));
    EXPECT_EQ(std::string(plain.data(), plain.data() + plain.length()), secret);
  }
  Bytes ours = blockBody(
      written([&](rdr::OutStream& out) { pub.encrypt(out, int(secret.size()), secret.data()); }));
  writeFile(ossl.dir.file("c4"), ours);
  ASSERT_TRUE(openssl(ossl.dir, "pkeyutl -decrypt -inkey key.pem -in c4 -out p4"));
  Bytes back = readFile(ossl.dir.file("p4"));
  EXPECT_EQ(std::string(back.begin(), back.end()), secret);
}

// With an expected length, bad padding or a plaintext of another length must look like success:
// the call returns true and gives that many random bytes. The caller then cannot tell from the
// result that the block was bad, and finds out later when the key does not fit.
TEST(RsaEncryption, LenientDecryptHidesBadPaddingAndLength) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  // A block whose padding starts 00 05 instead of 00 02, made with raw RSA.
  Bytes em(256, 0x55);
  // The leading zero also keeps the block, taken as a number, below N, as raw RSA requires.
  em[0] = 0;
  em[1] = 5;
  writeFile(ossl.dir.file("em"), em);
  ASSERT_TRUE(openssl(ossl.dir,
                      "pkeyutl -encrypt -pubin -inkey spki.pem -pkeyopt rsa_padding_mode:none "
                      "-in em -out badpad"));
  const Bytes badPadding = asBlock(readFile(ossl.dir.file("badpad")));
  const std::string sixteen = "sixteen byte key";
  // A correct block holding 16 bytes. It goes wrong just because the loop below asks for 32.
  const Bytes shortPlain =
      written([&](rdr::OutStream& out) { pub.encrypt(out, int(sixteen.size()), sixteen.data()); });

  struct Case {
    const char* name;
    const Bytes& block;
  };
  const Case kCases[] = {{"bad padding", badPadding}, {"16 bytes for 32", shortPlain}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes first;
    // The first run compares with an empty vector and so passes trivially; the second run is the
    // one that shows the filler is not the same each time.
    for (int run = 0; run < 2; run++) {
      rdr::MemInStream in(c.block.data(), int(c.block.size()));
      plat::MBuf<unsigned char> out(0);
      ASSERT_TRUE(priv.decryptLenient(in, out, 32));
      ASSERT_EQ(out.length(), 32);
      // The block is consumed although its content was bad, so the stream stays in step with the
      // messages.
      EXPECT_EQ(in.nUnread(), 0);
      Bytes got(out.data(), out.data() + 32);
      EXPECT_NE(got, first);  // fresh random bytes each time
      first = got;
    }
  }
  // Without an expected length the padding error is the caller's.
  rdr::MemInStream in(badPadding.data(), int(badPadding.size()));
  plat::MBuf<unsigned char> out(0);
  try {
    // With -1 there is no length to fill with random bytes, so the error has to be thrown.
    priv.decryptLenient(in, out, -1);
    ADD_FAILURE() << "accepted";
  } catch (crypto::MbedTlsException& e) {
    EXPECT_EQ(e.code(), -0x4100);
    EXPECT_EQ(std::string(e.message()).rfind("RSA decrypt error: ", 0), 0u) << e.message();
  }
  EXPECT_EQ(in.nUnread(), 0);  // consumed even so
}

TEST(RsaEncryption, BlockOfAnotherLengthIsRefused) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  // The prefix and the body agree on 255 bytes, so the block is complete and is refused for not
  // having the 256 bytes of the key.
  Bytes block = asBlock(Bytes(255, 7));
  struct Case {
    const char* name;
    std::function<void(rdr::InStream&, plat::MBuf<unsigned char>&)> decrypt;
  };
  // The lenient row does pass an expected length of 32, yet a wrong block length is reported and
  // not hidden behind random bytes as bad padding is.
  const Case kCases[] = {
      {"lenient",
       [&](rdr::InStream& in, plat::MBuf<unsigned char>& o) { priv.decryptLenient(in, o, 32); }},
      {"oaep",
       [&](rdr::InStream& in, plat::MBuf<unsigned char>& o) { priv.decryptOaep(in, o, 256); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(block.data(), int(block.size()));
    plat::MBuf<unsigned char> out(0);
    EXPECT_EQ(messageOf([&] { c.decrypt(in, out); }),
              "RSA decrypt/check error: bad length 255 (should be 256)");
  }
}

TEST(RsaEncryption, InputTooLongForThePaddingIsRefused) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey pub;
  pub.assign(priv);
  // One byte over the limit, which is the 256 bytes of the key less 11 for the padding.
  Bytes data(246, 1);  // v1.5 takes at most 245 bytes of a 2048-bit key
  rdr::MemOutStream out;
  try {
    pub.encrypt(out, int(data.size()), data.data());
    ADD_FAILURE() << "accepted";
  } catch (crypto::MbedTlsException& e) {
    EXPECT_NE(e.code(), 0);
    EXPECT_EQ(std::string(e.message()).rfind("RSA encrypt error: ", 0), 0u) << e.message();
  }
}

TEST(RsaPrivateKey, CheckRefusesAnInconsistentKey) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey good;
  loadPrivate(good, ossl.privateRecord);
  good.check();
  Bytes record = ossl.privateRecord;
  // D is the third number behind the 4 header bytes, so it ends at byte 4 + 768 - 1 = 771.
  // Flipping bit 1 changes D but leaves it odd.
  record[4 + 3 * 256 - 1] ^= 2;  // the last byte of D
  crypto::RsaPrivateKey bad;
  // Loading must succeed: reading does not compare the numbers with one another, so it is check
  // that has to find the mismatch.
  loadPrivate(bad, record);
  try {
    bad.check();
    ADD_FAILURE() << "accepted";
  } catch (crypto::MbedTlsException& e) {
    EXPECT_NE(e.code(), 0);
    EXPECT_EQ(std::string(e.message()).rfind("RSA key invalid: ", 0), 0u) << e.message();
  }
}

TEST(RsaKey, CopyTakesEverythingAssignOnlyThePublicPart) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey original;
  loadPrivate(original, ossl.privateRecord);
  crypto::RsaPrivateKey copied;
  copied = original;
  crypto::RsaPrivateKey& self = copied;
  // Goes through a reference to the same object. If the assignment cleared its target first, the
  // key would be gone and the comparison below would fail.
  copied = self;  // onto itself: nothing happens
  EXPECT_EQ(written([&](rdr::OutStream& out) { copied.write(out); }), ossl.privateRecord);
  copied.check();

  crypto::RsaPrivateKey publicOnly;
  // Unlike operator=, assign leaves the private numbers behind even when both sides are private
  // keys, so the size is right but check must throw.
  publicOnly.assign(original);
  EXPECT_EQ(publicOnly.mBits(), 2048);
  EXPECT_THROW(publicOnly.check(), crypto::MbedTlsException);

  // Clearing the source must not reach the copy, which would happen if the two shared their
  // numbers.
  original.clear();
  EXPECT_EQ(original.mBits(), 0);
  EXPECT_EQ(copied.mBits(), 2048);
}

struct KeyHashCase {
  const char* input;
  const char* text;
};
// SHA-1 of "abc" begins a9 99 3e 36 47 06 81 6a, and these eight bytes make up the text.
const KeyHashCase kKeyHashes[] = {
    {"abc", "a9-99-3e-36-47-06-81-6a"},  // SHA-1 a9993e36...
    {"", "da-39-a3-ee-5e-6b-4b-0d"},     // SHA-1 of nothing
};

TEST(RsaKeyHash, TextIsTheFirstEightDigestBytesInPairs) {
  for (const KeyHashCase& c : kKeyHashes) {
    SCOPED_TRACE(c.input);
    crypto::RsaKeyHash hash(int(strlen(c.input)), c.input);
    EXPECT_STREQ(hash.text(), c.text);
    // Eight bytes make 16 digits and the seven dashes between them bring it to 23 characters.
    EXPECT_EQ(strlen(hash.text()), 23u);
    // The digest keeps its full 20 bytes; just the text is shortened.
    EXPECT_EQ(hash.digest().length(), 20);
  }
}

TEST(RsaKeyHash, HashesTheFixedPublicForm) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey priv;
  loadPrivate(priv, ossl.privateRecord);
  crypto::RsaPublicKey fromPrivate;
  fromPrivate.assign(priv);
  crypto::RsaPublicKey fromPem;
  fromPem.readPem(ossl.spkiPem.c_str());
  // The private record begins with the bit count, N and E at full width: 4 + 256 + 256 = 516
  // bytes, which is exactly the fixed public form.
  Bytes fixedForm(ossl.privateRecord.begin(), ossl.privateRecord.begin() + 516);
  crypto::RsaKeyHash expected(int(fixedForm.size()), fixedForm.data());
  // The source of the key must not matter: one taken from a private key and one read from PEM have
  // to give the same hash, as it covers the numbers in their fixed form.
  for (const crypto::RsaPublicKey* key : {&fromPrivate, &fromPem}) {
    crypto::RsaKeyHash hash(*key);
    EXPECT_STREQ(hash.text(), expected.text());
    EXPECT_EQ(toHex(hash.digest().data(), 20), toHex(expected.digest().data(), 20));
  }
}

}  // namespace
