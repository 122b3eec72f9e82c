// The text form of BED values and bodies in logs, with secrets shown by
// their length only.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/BedText.h"
#include "hosted/SecretText.h"
#include "plat/Time.h"

namespace hosted {
namespace {

BedPtr mapOf(std::vector<std::pair<const char*, BedPtr>> entries) {
  auto m = new BedMap;
  BedPtr p(m);
  for (auto& e : entries)
    m->set(e.first, e.second);
  return p;
}

BedPtr seqOf(std::vector<BedPtr> elements) {
  auto s = new BedSeq;
  BedPtr p(s);
  for (auto& e : elements)
    s->append(e);
  return p;
}

BedPtr opaque(std::vector<uint8_t> b) {
  return makeBed<BedOpaque>(b.data(), int(b.size()));
}

std::string dumpOf(const BedPtr& v) {
  plat::MBuf<unsigned char> b = encodeBed(*v);
  return bedDumpBody(b.data(), b.length(), kBedMediaType).str();
}

struct TextCase {
  const char* name;
  BedPtr value;
  const char* text;
};

TEST(BedText, ValuesAndContainers) {
  int64_t t = plat::makeTime(2026, 1, 19, 10, 0, 53) + 220 * 10000;
  uint8_t raw[] = {0x04, 0xFF};
  auto unknown = new BedUnknown(5);
  BedPtr unknownPtr(unknown);
  unknown->append(makeBed<BedInt>(-3));
  const TextCase cases[] = {
      {"map with a sequence",
       mapOf({{"a", makeBed<BedInt>(1)}, {"b", seqOf({makeBed<BedBool>(true)})}}),
       "{\n  \"a\" 1\n  \"b\" [\n    @TRUE\n  ]\n}"},
      {"empty map", mapOf({}), "{\n}"},
      {"escapes", makeBed<BedString>("a\"\t\xc3\xa9\\\n\r\x01\xf0\x9f\x98\x80"),
       "\"a\\\"\\t\\u00E9\\\\\\n\\r\\u0001\\u1F600\""},
      {"false and a negative number", seqOf({makeBed<BedBool>(false), makeBed<BedInt>(-5)}),
       "[\n  @FALSE\n  -5\n]"},
      {"time", makeBed<BedTime>(t), "@date-time(2026-01-19T10:00:53.220+00:00)"},
      {"opaque", opaque({1, 2, 3}), "@binary(AQID)"},
      {"unknown raw item", makeBed<BedUnknown>(raw, 2), "@unknown(BP8=)"},
      {"unknown composite", unknownPtr, "@unknown[5\n  -3\n]"},
      {"IPv4 address", mapOf({{"any/ip-address", opaque({192, 168, 0, 1})}}),
       "{\n  \"any/ip-address\" @binary(wKgAAQ==) # 192.168.0.1\n}"},
      {"IPv6 address",
       mapOf({{"any/ip-address",
               opaque({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}}),
       "{\n  \"any/ip-address\" @binary(IAENuAAAAAAAAAAAAAAAAQ==) # 2001:db8:0:0:0:0:0:1\n}"},
      {"address of another length", mapOf({{"any/ip-address", opaque({1, 2})}}),
       "{\n  \"any/ip-address\" @binary(AQI=)\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(c.value->toText().str()), c.text);
  }
}

TEST(BedText, BodiesThatAreNotABedMap) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    const char* contentType;
    const char* text;
  } cases[] = {
      {"a sequence", {0xE1, 0x01, 0x00}, nullptr, "<not BED-encoded data: Unexpected BED type>"},
      {"JSON", {'{', '}'}, "application/json", "<not BED-encoded data: Unknown Content-Type>"},
      {"empty", {}, kBedMediaType, "<not BED-encoded data: Truncated BED>"},
      {"trailing bytes",
       {0xE0, 0x01, 0x00, 0x00},
       nullptr,
       "<not BED-encoded data: Trailing bytes after BED>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(bedDumpBody(c.body.data(), int(c.body.size()), c.contentType).str(), c.text);
    EXPECT_STREQ(
        defaultFormatCallback().format(c.contentType, c.body.data(), int(c.body.size())).str(),
        c.text);
  }
}

TEST(BedText, JsonFormatter) {
  JsonFormatCallback json;
  const char body[] = "{\"a\": [1, true]}";
  std::string asJson = json.format("application/json", body, int(strlen(body))).str();
  EXPECT_NE(asJson.find("\"a\""), std::string::npos);
  EXPECT_EQ(asJson.find("not JSON"), std::string::npos);
  EXPECT_EQ(std::string(json.format(nullptr, body, int(strlen(body))).str()), asJson);
  // Any other type goes to the BED formatter.
  const uint8_t bed[] = {0xE0, 0x01, 0x00};
  EXPECT_STREQ(json.format(kBedMediaType, bed, 3).str(), "{\n}");
  EXPECT_STREQ(json.format("text/plain", body, 3).str(),
               "<not BED-encoded data: Unknown Content-Type>");
}

// Secrets appear by their length only: the shared secret of an offer, and the
// pre-shared key inside the application data, whose raw bytes are not shown.
TEST(BedText, SecretsByLengthOnly) {
  std::vector<uint8_t> psk(16, 0xA5);
  BedPtr appData = mapOf({{"any/rfb-psk", opaque(psk)}, {"any/rfb-rsa-sha256", opaque({7, 7})}});
  plat::MBuf<unsigned char> appBytes = encodeBed(*appData);
  BedPtr offer =
      mapOf({{"rns/shared-secret", opaque(std::vector<uint8_t>(32, 0x5A))},
             {"any/application-data", makeBed<BedOpaque>(appBytes.data(), appBytes.length())}});
  std::string text = dumpOf(offer);
  std::string expected = std::string("{\n  \"rns/shared-secret\" <secret, 32 bytes>\n") +
                         "  \"any/application-data\" <secret, " +
                         std::to_string(appBytes.length()) + " bytes>\n" +
                         "    # {\n"
                         "    #   \"any/rfb-psk\" <secret, 16 bytes>\n"
                         "    #   \"any/rfb-rsa-sha256\" @binary(Bwc=)\n"
                         "    # }\n"
                         "}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find("paWl"), std::string::npos);  // no base64 of the key
  EXPECT_STREQ(secretText(5).str(), "<secret, 5 bytes>");
  // A secret held as text is masked too.
  EXPECT_EQ(dumpOf(mapOf({{"rns/shared-secret", makeBed<BedString>("hunter2")}})),
            "{\n  \"rns/shared-secret\" <secret, 7 bytes>\n}");
}

// Application data inside application data, thousands deep: each level is a
// fresh body, so the text form stops expanding them instead of recursing
// until the stack is gone.
TEST(BedText, DeeplyNestedApplicationData) {
  BedPtr v = mapOf({{"x", makeBed<BedInt>(1)}});
  for (int i = 0; i < 5000; i++) {
    plat::MBuf<unsigned char> inner = encodeBed(*v);
    v = mapOf({{"any/application-data", makeBed<BedOpaque>(inner.data(), inner.length())}});
  }
  std::string text = dumpOf(v);
  EXPECT_LT(text.size(), 10000u);
  EXPECT_NE(text.find("any/application-data"), std::string::npos);
}

}  // namespace
}  // namespace hosted
