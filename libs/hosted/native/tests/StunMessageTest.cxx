// The codec against the published test vectors (RFC 5769), its edge cases
// as one table, datagrams at every alignment and cut, and written messages
// read back.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "StunTestSupport.h"
#include "crypto/Md5.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using hosted::StunWriter;
using stuntest::attribute;
using stuntest::fromHex;
using stuntest::message;
using stuntest::u16;
using stuntest::u32;
using stuntest::withFingerprint;
using stuntest::withIntegrity;
using Attr = StunAttribute;

// The name has to match the one given to LogCapture and the "StunTest: " at the start of the
// expected lines.
plat::LogSrc testLog("StunTest");

// The key of vectors 2.1 to 2.3, handed to the codec as it stands, without hashing.
const std::string kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";

// RFC 5769 2.4: the key is MD5("user:realm:password") with the password
// after SASLprep; the codec is handed the key, it derives none.
std::string longTermKey() {
  // The user name is six characters of three bytes each in UTF-8, the 18 bytes (00 12) that
  // USERNAME of vector 2.4 gives as its length.
  const std::string text =
      "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9"
      ":example.org:TheMatrIX";
  crypto::Md5 md5;
  md5.update(text.size(), text.data());
  unsigned char key[16];
  md5.final(key, sizeof key);
  // The digest is raw bytes and may hold a zero, so the length is passed along.
  return std::string(reinterpret_cast<char*>(key), 16);
}

// One published datagram with what the parser should find in it. The hex text holds blanks and
// line breaks, which fromHex has to skip.
struct Vector {
  const char* name;
  const char* hex;
  StunMessage::Class clazz;
  std::vector<uint16_t> types;  // every attribute before and with MESSAGE-INTEGRITY
  bool fingerprint;             // a FINGERPRINT follows MESSAGE-INTEGRITY
};

// Order and names matter: tests below pick vectors by index, and keyOf reads the digit after "2."
// from the name. The length field leaves out the 20 byte header, so 00 58 in the first one means
// 88 + 20 = 108 bytes.
const Vector kVectors[] = {
    {"2.1 request",
     R"(
      00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae
      80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74
      00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36
      00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20
      00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2
      80 28 00 04 e5 7a 3b cf)",
     StunMessage::Request,
     {0x8022, 0x0024, 0x8029, 0x0006, 0x0008},
     true},
    {"2.2 IPv4 response",
     R"(
      01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae
      80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20
      00 20 00 08 00 01 a1 47 e1 12 a6 43
      00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7
      80 28 00 04 c0 7d 4c 96)",
     StunMessage::SuccessResponse,
     {0x8022, 0x0020, 0x0008},
     true},
    {"2.3 IPv6 response",
     R"(
      01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae
      80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20
      00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9
      00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41
      80 28 00 04 c8 fb 0b 4c)",
     StunMessage::SuccessResponse,
     {0x8022, 0x0020, 0x0008},
     true},
    {"2.4 long-term request",
     R"(
      00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e
      00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00
      00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79 36 34 73 41
      00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00
      00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66)",
     StunMessage::Request,
     {0x0006, 0x0015, 0x0014, 0x0008},
     false},
};

// Character 2 of the name is the digit after the dot, so "2.4 long-term request" gets the MD5 key
// and the others the short-term password.
std::string keyOf(const Vector& v) {
  return v.name[2] == '4' ? longTermKey() : kShortTermPassword;
}

// Copies the value by its length, since the bytes in a datagram have no terminating zero.
std::string text(const Attr& a) {
  return std::string(reinterpret_cast<const char*>(a.bytes), size_t(a.length));
}

// The first attribute of that type in message order, or null. The pointer leads into m, so it must
// not be used after m is parsed again or gone.
const Attr* find(const StunMessage& m, uint16_t type) {
  for (const Attr& a : m.attributes)
    if (a.type == type) return &a;
  return nullptr;
}

// Leaving out the key passes length 0, which the codec takes as having no key.
bool parse(StunMessage& m, const std::string& bytes, const std::string& key = "") {
  return m.parse(int(bytes.size()), bytes.data(), int(key.size()), key.data());
}

TEST(StunMessage, PublishedVectorsParseWithTheirKeys) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    const std::string bytes = fromHex(v.hex);
    // The test support's own check confirms that the hex was copied correctly, apart from the
    // codec under test.
    EXPECT_EQ(v.fingerprint, stuntest::fingerprintMatches(bytes));
    StunMessage m;
    ASSERT_TRUE(parse(m, bytes, keyOf(v)));
    EXPECT_EQ(m.method, hosted::kStunBinding);
    EXPECT_EQ(m.clazz, v.clazz);
    // The transaction id is bytes 8 to 19, after the type, the length and the magic cookie.
    EXPECT_EQ(0, memcmp(m.transactionId, bytes.data() + 8, 12));
    // FINGERPRINT after MESSAGE-INTEGRITY is never read.
    ASSERT_EQ(m.attributes.size(), v.types.size());
    for (size_t i = 0; i < v.types.size(); i++)
      EXPECT_EQ(m.attributes[i].type, v.types[i]) << i;

    // Another key, a changed byte: not valid, whatever the class.
    EXPECT_FALSE(parse(m, bytes, keyOf(v) + "x"));
    std::string changed = bytes;
    // Byte 30 lies inside the first attribute's value in every vector (header 20, attribute header
    // 4, value from 24). The structure therefore stays intact and only the integrity check can
    // refuse it.
    changed[30] ^= 1;
    EXPECT_FALSE(parse(m, changed, keyOf(v)));
    // Without a key only the class decides.
    EXPECT_FALSE(parse(m, bytes));
  }
}

TEST(StunMessage, PublishedVectorsCarryTheirValues) {
  // A parsed message points into its datagram, which must live as long.
  std::string bytes[4];
  StunMessage m[4];
  for (int i = 0; i < 4; i++) {
    bytes[i] = fromHex(kVectors[i].hex);
    ASSERT_TRUE(parse(m[i], bytes[i], keyOf(kVectors[i])));
  }
  EXPECT_EQ(text(*find(m[0], Attr::kSoftware)), "STUN test client");
  EXPECT_EQ(text(*find(m[0], Attr::kUsername)), "evtj:h6vY");
  EXPECT_EQ(text(*find(m[1], Attr::kSoftware)), "test vector");
  // The wire holds these XORed with the magic cookie 2112a442: port a147 ^ 2112 = 8055, which is
  // 32853, and address e112a643 ^ 2112a442 = c0000201, which is 192.0.2.1.
  EXPECT_STREQ(find(m[1], Attr::kXorMappedAddress)->address().getName(), "192.0.2.1::32853");
  // For IPv6 the first four bytes are XORed with the cookie, 0113a9fa ^ 2112a442 = 20010db8, and
  // the other twelve with the transaction id.
  EXPECT_STREQ(find(m[2], Attr::kXorMappedAddress)->address().getName(),
               "[2001:db8:1234:5678:11:2233:4455:6677]::32853");
  EXPECT_EQ(text(*find(m[3], Attr::kUsername)),
            "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9");
}

// The vectors pad with blanks where the writer pads with zeros, so what is
// written is compared by reading it back.
TEST(StunMessage, PublishedVectorsWrittenAgainReadBackTheSame) {
  // Only the two responses are written again. Vector 2.4 carries REALM (0x0014), a type at which
  // the writer stops the process, as the death test below shows.
  for (int i = 1; i <= 2; i++) {
    SCOPED_TRACE(kVectors[i].name);
    const std::string bytes = fromHex(kVectors[i].hex);
    StunMessage published;
    ASSERT_TRUE(parse(published, bytes, kShortTermPassword));
    StunMessage out;
    out.method = published.method;
    out.clazz = published.clazz;
    memcpy(out.transactionId, published.transactionId, 12);
    // The copies still point into bytes. MESSAGE-INTEGRITY is among them, but its old value could
    // not fit the new padding and length, so the message read back is valid only if the writer
    // computes it afresh.
    for (const Attr& a : published.attributes)
      out.attributes.append(a);
    StunWriter w;
    out.write(w, int(kShortTermPassword.size()), kShortTermPassword.data());
    // FINGERPRINT takes 4 bytes of header and 4 of value. Vector 2.2 thus shrinks from 80 bytes to
    // 72.
    EXPECT_EQ(w.length(), bytes.size() - 8);  // no FINGERPRINT
    StunMessage back;
    ASSERT_TRUE(back.parse(int(w.length()), w.data(), int(kShortTermPassword.size()),
                           kShortTermPassword.data()));
    EXPECT_EQ(text(*find(back, Attr::kSoftware)), "test vector");
    EXPECT_STREQ(find(back, Attr::kXorMappedAddress)->address().getName(),
                 find(published, Attr::kXorMappedAddress)->address().getName());
  }
}

// Received bytes may lie at any address and stop anywhere: every alignment
// of every vector parses the same, every cut is refused, and nothing asserts.
TEST(StunMessage, DatagramsAtEveryAlignmentAndCut) {
  // Adds what the vectors lack: an UNKNOWN-ATTRIBUTES list, whose 16 bit entries land on odd
  // addresses at some offsets. Its 6 byte value and the 11 byte ERROR-CODE both need padding.
  const std::string unknown =
      withIntegrity(message(0x0111, attribute(0x0009, fromHex("00 00 04 14") + "Unknown") +
                                        attribute(0x000A, u16(0x0014) + u16(0x0015) + u16(0x0016))),
                    kShortTermPassword);
  std::vector<std::pair<std::string, std::string>> datagrams = {{unknown, kShortTermPassword}};
  for (const Vector& v : kVectors)
    datagrams.push_back({fromHex(v.hex), keyOf(v)});
  for (const auto& [bytes, key] : datagrams) {
    for (int offset = 0; offset < 4; offset++) {
      SCOPED_TRACE(offset);
      // The vector's storage is aligned for larger types than char, so offsets 0 to 3 give every
      // remainder modulo 4. The 8 spare bytes make room for the shift.
      std::vector<char> buffer(bytes.size() + 8);
      memcpy(buffer.data() + offset, bytes.data(), bytes.size());
      StunMessage m;
      ASSERT_TRUE(m.parse(int(bytes.size()), buffer.data() + offset, int(key.size()), key.data()));
      // True only for the first datagram; the published ones have no such attribute.
      if (const Attr* u = find(m, Attr::kUnknownAttributes)) {
        ASSERT_EQ(u->count, 3);
        EXPECT_EQ(u->unknownType(0), 0x0014);
        EXPECT_EQ(u->unknownType(2), 0x0016);
      }
      // A cut that falls between two attributes is refused too, because the header's length plus
      // 20 no longer equals the size given.
      for (size_t cut = 0; cut < bytes.size(); cut++)
        EXPECT_FALSE(m.parse(int(cut), buffer.data() + offset, int(key.size()), key.data())) << cut;
    }
  }
}

// One case of the edge-case table: its checks.
struct EdgeCase {
  const char* name;
  std::function<void()> check;
};

// Checks the return value and the valid field together, so the two cannot drift apart unnoticed.
void expectParse(const std::string& bytes, const std::string& key, bool valid) {
  StunMessage m;
  EXPECT_EQ(parse(m, bytes, key), valid);
  EXPECT_EQ(m.valid, valid);
}

// An attribute of every kind the codec writes, written and read back.
void everyAttributeReadsBackAsGiven() {
  // data starts with a zero byte, so its length is given; a plain literal would end there and be
  // empty.
  const std::string user = "alice", data = std::string("\0\1\2\3\4", 5), token = "token-bytes";
  const std::string software = "zel", reason = "Stale Nonce", key = "the key";
  const uint16_t unknown[] = {0x0014, 0x0015, 0x8001};
  StunMessage m;
  m.method = hosted::kStunAllocate;
  m.clazz = StunMessage::ErrorResponse;
  for (int i = 0; i < 12; i++)
    m.transactionId[i] = uint8_t(0xA0 + i);
  m.attributes.append(Attr::ofBytes(Attr::kUsername, user.data(), int(user.size())));
  m.attributes.append(Attr::ofErrorCode(438, reason.data(), int(reason.size())));
  m.attributes.append(Attr::ofUnknownAttributes(unknown, 3));
  m.attributes.append(Attr::ofNumber(Attr::kChannelNumber, 0x4001));
  // A lifetime with the top bit set would come back negative or widened if it passed through a
  // signed 32 bit number.
  m.attributes.append(Attr::ofNumber(Attr::kLifetime, 0xFFFFFFF0u));
  m.attributes.append(Attr::ofAddress(Attr::kXorPeerAddress, io::IpInfo("192.0.2.7", 5900)));
  m.attributes.append(Attr::ofBytes(Attr::kData, data.data(), int(data.size())));
  m.attributes.append(Attr::ofAddress(Attr::kXorRelayedAddress, io::IpInfo("2001:db8::7", 1)));
  m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
  m.attributes.append(Attr::ofType(Attr::kDontFragment));
  m.attributes.append(Attr::ofBytes(Attr::kAccessToken, token.data(), int(token.size())));
  m.attributes.append(
      Attr::ofAddress(Attr::kXorMappedAddress, io::IpInfo("::ffff:10.0.0.1", 65535)));
  m.attributes.append(Attr::ofBytes(Attr::kSoftware, software.data(), int(software.size())));
  // Goes last, since the parser ignores whatever follows it.
  m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  StunWriter w;
  m.write(w, int(key.size()), key.data());
  // Several values here, such as the 5 byte user name, are not a multiple of 4 long, so this holds
  // only if each is padded.
  ASSERT_EQ(w.length() % 4, 0u);

  StunMessage back;
  ASSERT_TRUE(back.parse(int(w.length()), w.data(), int(key.size()), key.data()));
  EXPECT_EQ(back.method, hosted::kStunAllocate);
  EXPECT_EQ(back.clazz, StunMessage::ErrorResponse);
  EXPECT_EQ(0, memcmp(back.transactionId, m.transactionId, 12));
  ASSERT_EQ(back.attributes.size(), m.attributes.size());
  // The 14 attributes are more than the list keeps inline, so the row also covers its growth to
  // other storage.
  EXPECT_FALSE(back.attributes.usesInlineStorage());
  for (size_t i = 0; i < m.attributes.size(); i++)
    EXPECT_EQ(back.attributes[i].type, m.attributes[i].type) << i;
  EXPECT_EQ(text(back.attributes[0]), user);
  EXPECT_EQ(back.attributes[1].code, 438);
  EXPECT_EQ(text(back.attributes[1]), reason);
  ASSERT_EQ(back.attributes[2].count, 3);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(back.attributes[2].unknownType(i), unknown[i]);
  EXPECT_EQ(back.attributes[3].number, 0x4001u);
  EXPECT_EQ(back.attributes[4].number, 0xFFFFFFF0u);
  EXPECT_STREQ(back.attributes[5].address().getName(), "192.0.2.7::5900");
  EXPECT_EQ(text(back.attributes[6]), data);
  EXPECT_STREQ(back.attributes[7].address().getName(), "[2001:db8::7]::1");
  EXPECT_EQ(back.attributes[8].number, 17u);
  EXPECT_EQ(back.attributes[10].bytes, nullptr);  // ACCESS-TOKEN: the type only
  EXPECT_STREQ(back.attributes[11].address().getName(), "[::ffff:10.0.0.1]::65535");
  EXPECT_EQ(text(back.attributes[12]), software);
}

const std::string kKey = "pass";
// Three characters, so the attribute takes one byte of padding and 8 bytes in all. Its type is
// comprehension-optional and needs no listing in an expected set.
const std::string kSoftware = attribute(0x8022, "zel");

const EdgeCase kEdgeCases[] = {
    {"19 bytes", [] { expectParse(message(0x0111, "").substr(0, 19), "", false); }},
    {"length field not a multiple of 4",
     [] {
       std::string m = message(0x0111, attribute(0x0009, fromHex("00 00 04 01")));
       // The datagram is cut to 27 bytes to fit the false length, 7 + 20 = 27, so only the
       // multiple-of-4 rule can refuse it.
       m[3] = 7;
       expectParse(m.substr(0, 27), "", false);
     }},
    {"length field plus 20 not the datagram size",
     [] {
       // The length field still says 8 while the datagram now has 32 bytes rather than 28.
       expectParse(
           message(0x0111, attribute(0x0009, fromHex("00 00 04 01"))) + std::string(4, '\0'), "",
           false);
     }},
    {"wrong magic cookie",
     [] {
       std::string m = message(0x0111, attribute(0x0009, fromHex("00 00 04 01")));
       // Byte 4 is the first of the cookie, 0x21 when correct.
       m[4] = 0x22;
       expectParse(m, "", false);
     }},
    {"first byte 0x40 (ChannelData)",
     [] {
       expectParse("\x40\x00\x00\x04" + u32(0x2112A442) + stuntest::kTransactionId, "", false);
     }},
    {"value past the datagram's end",
     [] {
       std::string m = message(0x0111, attribute(0x0009, fromHex("00 00 04 01")));
       // Byte 23 is the low byte of the first attribute's length. With 8 instead of 4 the value
       // would end at 32, past the 28 bytes there are.
       m[23] = 8;
       expectParse(m, "", false);
     }},
    {"MESSAGE-INTEGRITY of 19 bytes",
     [] { expectParse(message(0x0101, attribute(0x0008, std::string(19, 'x'))), kKey, false); }},
    {"ERROR-CODE number 100",
     [] { expectParse(message(0x0111, attribute(0x0009, fromHex("00 00 04 64"))), "", false); }},
    {"ERROR-CODE number 99",
     [] { expectParse(message(0x0111, attribute(0x0009, fromHex("00 00 04 63"))), "", true); }},
    {"CHANNEL-NUMBER of 2 bytes",
     [] { expectParse(message(0x0111, attribute(0x000C, u16(0x4000))), "", false); }},
    {"DONT-FRAGMENT with a value",
     [] { expectParse(message(0x0011, attribute(0x001A, "x")), "", false); }},
    {"success response without MESSAGE-INTEGRITY, no key",
     [] { expectParse(message(0x0101, kSoftware), "", false); }},
    {"success response without MESSAGE-INTEGRITY, a key",
     [] { expectParse(message(0x0101, kSoftware), kKey, false); }},
    {"error response without MESSAGE-INTEGRITY",
     [] { expectParse(message(0x0111, attribute(0x0009, fromHex("00 00 04 01"))), kKey, true); }},
    {"indication without MESSAGE-INTEGRITY",
     [] { expectParse(message(0x0017, kSoftware), kKey, true); }},
    {"MESSAGE-INTEGRITY of another key, every class",
     [] {
       // Binding as request, indication, success response and error response. The row shows that a
       // wrong MESSAGE-INTEGRITY is refused even for the indication and the error, which are
       // accepted with none at all.
       for (unsigned word : {0x0001u, 0x0011u, 0x0101u, 0x0111u}) {
         SCOPED_TRACE(word);
         const std::string m = withIntegrity(message(word, kSoftware), "other");
         expectParse(m, kKey, false);
         expectParse(m, "other", true);
       }
     }},
    {"attributes after MESSAGE-INTEGRITY ignored",
     [] {
       // A CHANNEL-NUMBER of one byte would fail the parse if it were read, so success proves that
       // the parser stops at MESSAGE-INTEGRITY. Two attributes remain, SOFTWARE and
       // MESSAGE-INTEGRITY.
       const std::string m = withFingerprint(withIntegrity(message(0x0101, kSoftware), kKey) +
                                             attribute(0x000C, "x"));
       expectParse(m, kKey, true);
       StunMessage parsed;
       parse(parsed, m, kKey);
       EXPECT_EQ(parsed.attributes.size(), 2u);
     }},
    {"unexpected 0x0014 fails the attribute set, 0x8028 is ignored, a duplicate yields the first",
     [] {
       // The code is the class times 100 plus the number: 04 01 is 401 and 05 02 is 502. The first
       // one is expected to be found.
       const std::string twice =
           message(0x0111, attribute(0x0009, fromHex("00 00 04 01")) + attribute(0x8028, "abcd") +
                               attribute(0x0009, fromHex("00 00 05 02")));
       StunMessage m;
       ASSERT_TRUE(parse(m, twice));
       StunMessage::Expected code[] = {{Attr::kErrorCode, false}};
       EXPECT_TRUE(m.matchAttributes(code));
       ASSERT_NE(code[0].found, nullptr);
       EXPECT_EQ(code[0].found->code, 401);
       const std::string realm = message(
           0x0111, attribute(0x0009, fromHex("00 00 04 01")) + attribute(0x0014, "zel.test"));
       ASSERT_TRUE(parse(m, realm));
       StunMessage::Expected again[] = {{Attr::kErrorCode, false}};
       EXPECT_FALSE(m.matchAttributes(again));
       // The flag marks an attribute that may be absent. 0x0014 is now listed and no longer a
       // stranger, so it is the required but missing LIFETIME that fails the set.
       StunMessage::Expected missing[] = {
           {Attr::kErrorCode, false}, {0x0014, true}, {Attr::kLifetime, false}};
       EXPECT_FALSE(m.matchAttributes(missing));
     }},
    {"XOR-MAPPED-ADDRESS of family 2 with 12 bytes",
     [] {
       // Family 2 is IPv6 and needs 4 + 16 = 20 bytes of value; here there are 4 + 8 = 12.
       expectParse(
           message(0x0017, attribute(0x0020, fromHex("00 02 a1 47") + std::string(8, '\x01'))), "",
           false);
     }},
    {"XOR-MAPPED-ADDRESS of family 3",
     [] {
       // The size would suit IPv4, so the family alone is what gets refused.
       expectParse(message(0x0017, attribute(0x0020, fromHex("00 03 a1 47 01 02 03 04"))), "",
                   false);
     }},
    {"writing past 1500 bytes",
     [] {
       // Header 20, attribute header 4 and 1480 bytes of data come to 1504, just over the limit.
       // Too much data is reported by an exception, unlike the mistakes in the death test, which
       // stop the process.
       const std::string big(1480, 'd');
       StunMessage m;
       m.method = hosted::kStunSend;
       m.clazz = StunMessage::Indication;
       m.attributes.append(Attr::ofBytes(Attr::kData, big.data(), int(big.size())));
       StunWriter w;
       try {
         m.write(w, 0, nullptr);
         ADD_FAILURE() << "no failure";
       } catch (const rdr::OutStreamFull& e) {
         EXPECT_STREQ(e.str(), "OutStream full");
       }
     }},
    {"every attribute written and parsed with the same key", everyAttributeReadsBackAsGiven},
    {"dump of UNKNOWN-ATTRIBUTES 0x0014 and 0x0015",
     [] {
       const std::string bytes = message(0x0111, attribute(0x0009, fromHex("00 00 04 14")) +
                                                     attribute(0x000A, u16(0x0014) + u16(0x0015)));
       StunMessage m;
       ASSERT_TRUE(parse(m, bytes));
       // The capture has to take in level 110, at which the dump is made, or nothing would be
       // logged.
       plattest::LogCapture log({"StunTest"}, 110);
       m.dump(testLog, 110, "Received");
       EXPECT_TRUE(log.has("StunTest: Received STUN/TURN Binding error response")) << log.all();
       EXPECT_TRUE(log.has("StunTest:   UNKNOWN-ATTRIBUTES = 20, 21")) << log.all();
     }},
};

// A fatal assertion leaves only the row's own function, so the remaining rows still run.
TEST(StunMessage, EdgeCases) {
  for (const EdgeCase& c : kEdgeCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(StunMessage, TypeWordCarriesMethodAndClass) {
  // The 12 method bits are spread around two class bits, 0x0010 and 0x0100. Allocate (3) as an
  // error response sets both: 0x0003 + 0x0110 = 0x0113. Method 0xFFF fills every method bit and
  // gives 3fff, with the top two bits left clear.
  struct Case {
    unsigned method;
    StunMessage::Class clazz;
    const char* word;
  } cases[] = {
      {hosted::kStunBinding, StunMessage::Request, "0001"},
      {hosted::kStunBinding, StunMessage::SuccessResponse, "0101"},
      {hosted::kStunAllocate, StunMessage::ErrorResponse, "0113"},
      {hosted::kStunData, StunMessage::Indication, "0017"},
      {hosted::kStunChannelBind, StunMessage::Request, "0009"},
      {0xFFF, StunMessage::ErrorResponse, "3fff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    StunMessage m;
    m.method = c.method;
    m.clazz = c.clazz;
    StunWriter w;
    m.write(w, 0, nullptr);
    EXPECT_EQ(std::string(w.data(), 2), fromHex(c.word));
    StunMessage back;
    // The result is not looked at: the success response has no MESSAGE-INTEGRITY and is not valid,
    // yet method and class are set.
    back.parse(int(w.length()), w.data(), 0, nullptr);
    EXPECT_EQ(back.method, c.method);
    EXPECT_EQ(back.clazz, c.clazz);
  }
}

TEST(StunMessage, MethodNames) {
  // Numbers without a name are shown in hexadecimal without a prefix, as 0xABC shows.
  const std::pair<unsigned, const char*> names[] = {
      {1, "Binding"},
      {3, "Allocate"},
      {4, "Refresh"},
      {6, "Send"},
      {7, "Data"},
      {8, "CreatePermission"},
      {9, "ChannelBind"},
      {2, "<unknown method 2>"},
      {0xABC, "<unknown method abc>"},
  };
  for (const auto& [method, name] : names) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(hosted::stunMethodName(method).get(), name);
  }
}

// Follows logErrorResponse through both outcomes: a usable error logs its code and returns true,
// one whose attributes do not fit logs a single "Invalid" line and returns false.
TEST(StunMessage, ErrorResponsesAreLoggedWhenWellFormed) {
  struct Case {
    const char* name;
    std::string attributes;
    bool wellFormed;
    std::vector<std::string> lines;
  } cases[] = {
      {"a code",
       attribute(0x0009, fromHex("00 00 04 01") + "Unauthorized") + kSoftware,
       true,
       {"StunTest: Received Allocate error (code=401)"}},
      {"unknown attributes",
       attribute(0x0009, fromHex("00 00 04 14")) + attribute(0x000A, u16(0x0014) + u16(0x0030)),
       true,
       {"StunTest: Received Allocate error (code=420)", "StunTest:   UNKNOWN-ATTRIBUTES = 20, 48"}},
      {"no code", kSoftware, false, {"StunTest: Invalid Allocate error response"}},
      {"a comprehension-required stranger",
       attribute(0x0009, fromHex("00 00 04 01")) + attribute(0x0014, "zel.test"),
       false,
       {"StunTest: Invalid Allocate error response"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = message(0x0113, c.attributes);
    StunMessage m;
    // Every row is valid to the parser, so the last two can only be turned down by the attribute
    // check inside logErrorResponse.
    ASSERT_TRUE(parse(m, bytes));
    plattest::LogCapture log({"StunTest"}, 110);
    EXPECT_EQ(m.logErrorResponse(testLog), c.wellFormed);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(log.has(line)) << line << "\n" << log.all();
  }
}

// Secrets never reach the log: MESSAGE-INTEGRITY, ACCESS-TOKEN and DATA are
// named without their values; texts are made well-formed.
TEST(StunMessage, DumpNamesEveryAttribute) {
  // The byte ff never occurs in UTF-8; the log is expected to show U+FFFD (ef bf bd) in its place.
  // Both secrets contain "SECRET", so one search below covers them.
  const std::string token = "SECRET-TOKEN", data = "SECRET-DATA", user = "bad\xff";
  const uint16_t unknown[] = {0x0014};
  StunMessage m;
  m.method = hosted::kStunRefresh;
  m.clazz = StunMessage::Request;
  m.attributes.append(Attr::ofBytes(Attr::kUsername, user.data(), int(user.size())));
  m.attributes.append(Attr::ofErrorCode(500, "Oops", 4));
  m.attributes.append(Attr::ofUnknownAttributes(unknown, 1));
  m.attributes.append(Attr::ofNumber(Attr::kChannelNumber, 0x4000));
  m.attributes.append(Attr::ofNumber(Attr::kLifetime, 600));
  m.attributes.append(Attr::ofAddress(Attr::kXorPeerAddress, io::IpInfo("192.0.2.9", 7)));
  m.attributes.append(Attr::ofBytes(Attr::kData, data.data(), int(data.size())));
  m.attributes.append(Attr::ofAddress(Attr::kXorRelayedAddress, io::IpInfo("::1", 8)));
  m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
  m.attributes.append(Attr::ofType(Attr::kDontFragment));
  m.attributes.append(Attr::ofBytes(Attr::kAccessToken, token.data(), int(token.size())));
  m.attributes.append(Attr::ofAddress(Attr::kXorMappedAddress, io::IpInfo("192.0.2.10", 9)));
  m.attributes.append(Attr::ofBytes(Attr::kSoftware, "zel", 3));
  m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  // A type the codec has no name for. The dump prints its number in hexadecimal, whereas the
  // writer would stop the process at an unknown type.
  m.attributes.append(Attr{0x8029});
  plattest::LogCapture log({"StunTest"}, 110);
  m.dump(testLog, 110, "Building");
  const std::vector<std::string> lines = {
      "Building STUN/TURN Refresh request",
      "  USERNAME = bad\xef\xbf\xbd",
      "  ERROR_CODE = 500 (Oops)",
      "  UNKNOWN-ATTRIBUTES = 20",
      "  CHANNEL-NUMBER = 16384",
      "  LIFETIME = 600",
      "  XOR-PEER-ADDRESS = 192.0.2.9::7",
      "  DATA",
      "  XOR-RELAYED-ADDRESS = [::1]::8",
      "  REQUESTED-TRANSPORT = 17",
      "  DONT-FRAGMENT",
      "  ACCESS-TOKEN",
      "  XOR-MAPPED-ADDRESS = 192.0.2.10::9",
      "  SOFTWARE = zel",
      "  MESSAGE-INTEGRITY",
      "  unknown attribute 8029",
  };
  // One heading and 15 attributes make 16 lines. The check is fatal because the loop indexes both
  // lists.
  ASSERT_EQ(log.texts.size(), lines.size()) << log.all();
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(log.texts[i], lines[i]);
  EXPECT_FALSE(log.contains("SECRET")) << log.all();

  // Below the source's level nothing is made.
  plattest::LogCapture quiet({"StunTest"}, 100);
  m.dump(testLog, 110, "Building");
  EXPECT_TRUE(quiet.texts.empty());
}

}  // namespace

namespace {

// Only our own code builds messages: what it cannot build stops the process.
TEST(StunMessageDeathTest, OwnMistakesStopTheProcess) {
  // In this style the child process starts the test binary again and runs only this test, instead
  // of carrying on from a fork, which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> run;
    // A regular expression matched against what the child writes to stderr, which is why the bars
    // of the address row are escaped.
    const char* assertion;
  } cases[] = {
      {"an attribute type the writer does not know",
       [] {
         StunMessage m;
         m.attributes.append(Attr{0x0014});
         StunWriter w;
         m.write(w, 0, nullptr);
       },
       "Assertion 'false' failed"},
      {"an address of no family",
       [] {
         StunMessage m;
         // Names only the type, so the family keeps its default, which is neither IPv4 nor IPv6.
         m.attributes.append(Attr{Attr::kXorPeerAddress});
         StunWriter w;
         m.write(w, 0, nullptr);
       },
       "Assertion 'a.family == Attr::kIpv4 \\|\\| a.family == Attr::kIpv6' failed"},
      {"a success response logged as an error",
       [] {
         StunMessage m;
         m.clazz = StunMessage::SuccessResponse;
         m.logErrorResponse(testLog);
       },
       "Assertion 'clazz == ErrorResponse' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function runs in the child alone; the parent survives and goes on to the next row.
    EXPECT_DEATH(c.run(), c.assertion);
  }
}

}  // namespace
