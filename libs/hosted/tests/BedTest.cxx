// The BED encoding: the format's byte examples, every failure, limits that
// hostile bodies run into, and random trees swapped both ways with an
// independent codec written in Python.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "hosted/Bed.h"
#include "plat/Time.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

extern char** environ;

namespace hosted {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encoded(const BedValue& v) {
  plat::MBuf<unsigned char> b = encodeBed(v);
  return Bytes(b.data(), b.data() + b.length());
}

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
std::string toHex(const Bytes& b) {
  return toHex(b.data(), b.size());
}

BedPtr decode(const Bytes& b) {
  BedDecoder d(b.data(), int(b.size()));
  return d.decodeValue();
}

// The canonical description the Python codec prints too.
std::string describe(const BedValue& cv) {
  BedValue& v = const_cast<BedValue&>(cv);
  if (auto* u = dynamic_cast<BedUnknown*>(&v)) {
    if (u->kind() < 0) return "u:" + toHex(u->raw().data(), size_t(u->raw().length()));
    std::string s = "U" + std::to_string(u->kind()) + "[";
    for (size_t i = 0; i < u->elements().size(); i++)
      s += (i ? "," : "") + describe(*u->elements()[i]);
    return s + "]";
  }
  if (auto* i = dynamic_cast<BedInt*>(&v)) return "i:" + std::to_string(i->value());
  if (auto* b = dynamic_cast<BedBool*>(&v)) return std::string("b:") + (b->value() ? "1" : "0");
  if (auto* t = dynamic_cast<BedTime*>(&v)) return "t:" + std::to_string(t->value());
  if (auto* s = dynamic_cast<BedString*>(&v))
    return "s:" + toHex(reinterpret_cast<const uint8_t*>(s->value()), size_t(s->length()));
  if (auto* o = dynamic_cast<BedOpaque*>(&v)) return "o:" + toHex(o->data(), size_t(o->length()));
  if (auto* q = dynamic_cast<BedSeq*>(&v)) {
    std::string s = "q[";
    int n = 0;
    for (const BedPtr& e : *q)
      s += (n++ ? "," : "") + describe(*e);
    return s + "]";
  }
  auto& m = v.asMap();
  std::string s = "m{";
  int n = 0;
  for (const auto& e : m)
    s += (n++ ? "," : "") +
         toHex(reinterpret_cast<const uint8_t*>(e.key.str()), strlen(e.key.str())) + "=" +
         describe(*e.value);
  return s + "}";
}

// Byte examples of the format, encoded and decoded.
struct ExampleCase {
  const char* name;
  BedPtr value;
  const char* hex;
};

BedPtr mapOf(std::vector<std::pair<const char*, BedPtr>> entries) {
  auto m = new BedMap;
  BedPtr p(m);
  for (auto& e : entries)
    m->set(e.first, e.second);
  return p;
}

TEST(Bed, ByteExamples) {
  int64_t t = plat::makeTime(2026, 1, 19, 10, 0, 53) + 220 * 10000;
  const ExampleCase cases[] = {
      {"127", makeBed<BedInt>(127), "017f"},
      {"128", makeBed<BedInt>(128), "210080"},
      {"-129", makeBed<BedInt>(-129), "21ff7f"},
      {"2^31", makeBed<BedInt>(int64_t(1) << 31), "610000000080000000"},
      {"true", makeBed<BedBool>(true), "0301"},
      {"time", makeBed<BedTime>(t), "6203f50cd406a6e000"},
      {"back-references", mapOf({{"a", makeBed<BedString>("b")}, {"b", makeBed<BedString>("a")}}),
       "e0010480016180016200010000"},
      {"empty seq", makeBed<BedSeq>(), "e10100"},
      {"opaque", makeBed<BedOpaque>("\x01\x02", 2), "81020102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toHex(encoded(*c.value)), c.hex);
    BedPtr back = decode(fromHex(c.hex));
    EXPECT_EQ(describe(*back), describe(*c.value));
  }
  // A 300-byte text: type 0xA0 and a two-byte length.
  Bytes long300 = encoded(BedString(std::string(300, 'x').c_str()));
  ASSERT_EQ(long300.size(), 303u);
  EXPECT_EQ(toHex(Bytes(long300.begin(), long300.begin() + 3)), "a0012c");
}

TEST(Bed, TimeWithOffsetDecodesToSameInstant) {
  int64_t t = plat::makeTime(2026, 1, 19, 10, 0, 53) + 220 * 10000;
  // Hour 11 at +60 minutes.
  uint64_t packed = (uint64_t(2026) << 47) | (uint64_t(1) << 43) | (uint64_t(19) << 38) |
                    (uint64_t(11) << 33) | (uint64_t(0) << 27) | (uint64_t(53) << 21) |
                    (uint64_t(220) << 11) | 60;
  Bytes b{0x62};
  for (int i = 7; i >= 0; i--)
    b.push_back(uint8_t(packed >> (8 * i)));
  EXPECT_EQ(decode(b)->asTime().value(), t);
}

TEST(Bed, UnknownItemsKeptByteForByte) {
  const char* cases[] = {
      "4212345678",          // Time at width 4
      "230001",              // Bool at width 2
      "04ff",                // kind 4
      "7f0102030405060708",  // kind 31 at width 8
      "8203616263",          // variable kind 2
      "a2000141",            // variable kind 2 with a wider length than needed
      "e50103017f03018000",  // composite kind 5 with three elements
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    Bytes b = fromHex(hex);
    BedPtr v = decode(b);
    EXPECT_EQ(toHex(encoded(*v)), hex);
    EXPECT_THROW(v->asInt(), BedBadType);
  }
}

// Every failure of the decoder, the writer and the accessors.
struct FailureCase {
  const char* name;
  const char* hex;
  const char* message;
  bool badType;
};

const FailureCase kDecodeFailures[] = {
    {"count item of the wrong kind", "e18000", "Unexpected BED type", true},
    {"map key of the wrong kind", "e00102017f0300", "Unexpected BED type", true},
    {"map key a sequence", "e00102e10100017f", "Unexpected BED type", true},
    {"map key an unknown item", "e0010204ff017f", "Unexpected BED type", true},
    {"map key a reference out of range", "e0010200050101", "BED decode error", false},
    {"back-reference out of range", "0000", "BED decode error", false},
    {"back-reference to a later text", "e1010200008000", "BED decode error", false},
    {"bad UTF-8", "8002c328", "BED decode error", false},
    {"Bool 2", "0302", "BED decode error", false},
    {"month 13", "6203f5684000000000", "BED decode error", false},
    {"time beyond year 16383", "62e000000000000000", "BED decode error", false},
    {"milliseconds 1000", "6203f50cd406bf4000", "BED decode error", false},
    {"duplicate key", "e001048001610101000101", "BED decode error", false},
    {"odd map count", "e00103", "BED map bad length", false},
    {"negative count", "e101ff", "BED composite bad length", false},
    {"count beyond the bounds", "e1417fffffff", "BED composite bad length", false},
    {"count over the limit", "e14100200000", "BED composite bad length", false},
    {"variable length over the limit", "c10100000000", "BED variable data too large", false},
};

TEST(Bed, DecodeFailures) {
  for (const auto& c : kDecodeFailures) {
    SCOPED_TRACE(c.name);
    Bytes b = fromHex(c.hex);
    try {
      decode(b);
      ADD_FAILURE() << "decoded";
    } catch (const BedBadType& e) {
      EXPECT_TRUE(c.badType);
      EXPECT_STREQ(e.message(), c.message);
    } catch (const BedException& e) {
      EXPECT_FALSE(c.badType);
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), "HostedBED");
    } catch (const rdr::EndOfStream&) {
      ADD_FAILURE() << "input ended first";
    }
  }
}

// Duplicate keys in large maps too, whose keys are found through a hash.
TEST(Bed, DuplicateKeysInLargeMaps) {
  for (int entries : {3, 16, 17, 40}) {
    SCOPED_TRACE(entries);
    auto map = new BedMap;
    BedPtr top(map);
    for (int i = 0; i < entries; i++)
      map->set(("k" + std::to_string(i)).c_str(), makeBed<BedInt>(i));
    Bytes b = encoded(*top);
    EXPECT_EQ(decode(b)->asMap().size(), entries);
    // The last key becomes a reference to the first: the same text twice.
    Bytes dup = b;
    Bytes last = encoded(BedString(("k" + std::to_string(entries - 1)).c_str()));
    auto at = std::search(dup.begin(), dup.end(), last.begin(), last.end());
    ASSERT_NE(at, dup.end());
    at = dup.erase(at, at + long(last.size()));
    dup.insert(at, {0x00, 0x00});
    try {
      decode(dup);
      ADD_FAILURE();
    } catch (const BedException& e) {
      EXPECT_STREQ(e.message(), "BED decode error");
    }
  }
}

Bytes nestedSeqs(int depth) {
  Bytes b;
  for (int i = 0; i < depth; i++)
    b.insert(b.end(), {0xE1, 0x01, 0x01});
  b.insert(b.end(), {0x01, 0x07});
  return b;
}

TEST(Bed, Limits) {
  // 31 sequences with an integer inside decode; 32 fail on the innermost count.
  EXPECT_NO_THROW(decode(nestedSeqs(31)));
  try {
    decode(nestedSeqs(32));
    ADD_FAILURE();
  } catch (const BedException& e) {
    EXPECT_STREQ(e.message(), "Unsupported nesting");
  }
  zeltest::ScopedParam p("_MaxBedSize", "100");
  ASSERT_TRUE(p.ok());
  Bytes opaque{0x81, 120};
  opaque.resize(122, 0x55);
  try {
    decode(opaque);
    ADD_FAILURE();
  } catch (const BedException& e) {
    EXPECT_STREQ(e.message(), "BED variable data too large");
  }
  // A count whose room (8 bytes an element) passes the limit.
  Bytes seq{0xE1, 0x01, 60};
  for (int i = 0; i < 60; i++)
    seq.insert(seq.end(), {0x01, 0x01});
  try {
    decode(seq);
    ADD_FAILURE();
  } catch (const BedException& e) {
    EXPECT_STREQ(e.message(), "BED composite bad length");
  }
}

// A decoder that refused a value for its nesting reads the next one at the
// right depth: the refused level is not left counted.
TEST(Bed, NestingFailureLeavesTheDepth) {
  Bytes b = nestedSeqs(32);  // refused at the innermost count item
  Bytes next = nestedSeqs(31);
  b.insert(b.end(), next.begin(), next.end());
  rdr::MemInStream in(b.data(), int(b.size()));
  BedDecoder d(in);
  EXPECT_THROW(d.decodeValue(), BedException);
  EXPECT_EQ(d.decodeValue()->asInt().value(), 1);  // the refused count
  EXPECT_EQ(d.decodeValue()->asInt().value(), 7);  // the innermost integer
  EXPECT_EQ(d.decodeValue()->asSeq().size(), 1);
}

// One long text referred to by many two-byte back-references: what the
// references copy counts against the limit, so the decode fails long before
// it has built a multiple of the input.
TEST(Bed, BackReferencesCountAgainstTheLimit) {
  // At the default limit of 16 MiB: a text of 1 MiB and 1.9 million
  // references to it (under 5 MB of input) would otherwise build 2 TB.
  const uint32_t textLen = 1 << 20;
  const uint32_t refs = 1900000;
  Bytes b{0xE1, 0x41};
  uint32_t count = refs + 1;
  for (int i = 3; i >= 0; i--)
    b.push_back(uint8_t(count >> (8 * i)));
  b.push_back(0xC0);
  for (int i = 3; i >= 0; i--)
    b.push_back(uint8_t(textLen >> (8 * i)));
  b.resize(b.size() + textLen, 'q');
  for (uint32_t i = 0; i < refs; i++)
    b.insert(b.end(), {0x00, 0x00});
  try {
    decode(b);
    ADD_FAILURE() << "decoded " << refs << " copies of the text";
  } catch (const BedException& e) {
    EXPECT_STREQ(e.message(), "BED data too large");
  }
  // A few references stay well within it.
  Bytes few{0xE1, 0x01, 4, 0x80, 3, 'a', 'b', 'c', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(decode(few)->asSeq().at(3).asString().length(), 3);
}

TEST(Bed, TextEndsAtItsFirstNul) {
  BedPtr v = decode(fromHex("e1010280036100620000"));
  EXPECT_STREQ(v->asSeq().at(0).asString().value(), "a");
  // The table holds the cut text: the back-reference is to "a".
  EXPECT_STREQ(v->asSeq().at(1).asString().value(), "a");
}

struct BodyCase {
  const char* name;
  const char* hex;
  const char* contentType;
  bool requireMap;
  const char* message;  // null: accepted
};

const BodyCase kBodies[] = {
    {"empty body", "", nullptr, true, "Truncated BED"},
    {"truncated map", "e00102800161", nullptr, true, "Truncated BED"},
    {"trailing bytes", "e0010000", nullptr, true, "Trailing bytes after BED"},
    {"trailing bytes without the map flag", "017f00", nullptr, false, nullptr},
    {"not a map", "e10100", nullptr, true, "Unexpected BED type"},
    {"seq without the map flag", "e10100", nullptr, false, nullptr},
    {"BED type", "e00100", "application/vnd.kovalt.bed", true, nullptr},
    {"octet-stream in capitals with blanks", "e00100", " \tAPPLICATION/OCTET-STREAM\r\n", true,
     nullptr},
    {"charset parameter", "e00100", "application/vnd.kovalt.bed; charset=utf-8", true,
     "Unknown Content-Type"},
    {"JSON", "e00100", "application/json", true, "Unknown Content-Type"},
    {"blank type", "e00100", "  ", true, "Unknown Content-Type"},
};

TEST(Bed, DecodeBody) {
  for (const auto& c : kBodies) {
    SCOPED_TRACE(c.name);
    Bytes b = fromHex(c.hex);
    BedDecoder d(b.data(), int(b.size()));
    try {
      decodeBedBody(d, c.contentType, c.requireMap);
      EXPECT_EQ(c.message, nullptr);
    } catch (const BedException& e) {
      ASSERT_NE(c.message, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.message);
    }
  }
  // Over a borrowed stream trailing bytes belong to the caller.
  Bytes b = fromHex("e0010000");
  rdr::MemInStream in(b.data(), int(b.size()));
  BedDecoder d(in);
  EXPECT_NO_THROW(decodeBedBody(d, nullptr, true));
  EXPECT_EQ(in.pos(), 3u);
}

TEST(Bed, FindValueBytes) {
  // {"a": "b", "sig": {"b": 1}, "c": [true]}: "b" inside the span is a
  // back-reference counted from the start of the whole encoding.
  auto inner = mapOf({{"b", makeBed<BedInt>(1)}});
  auto seq = new BedSeq;
  BedPtr seqPtr(seq);
  seq->append(makeBed<BedBool>(true));
  BedPtr top = mapOf({{"a", makeBed<BedString>("b")}, {"sig", inner}, {"c", seqPtr}});
  Bytes b = encoded(*top);
  auto [p, n] = findBedValueBytes(b.data(), int(b.size()), "sig");
  EXPECT_EQ(toHex(p, size_t(n)), "e0010200010101");
  auto [p2, n2] = findBedValueBytes(b.data(), int(b.size()), "c");
  EXPECT_EQ(toHex(p2, size_t(n2)),
            "e1010103"
            "01");

  struct Case {
    const char* name;
    const char* hex;
    const char* message;
  } cases[] = {
      {"absent key", "e00102800161017f", "BED key 'sig' not found"},
      {"not a map", "e10100", "BED data not a map"},
      {"empty", "", "BED data not a map"},
      {"odd count", "e00101", "BED decode error"},
      {"negative count", "e001fe", "BED decode error"},
      {"count of the wrong kind", "e08000", "Unexpected BED type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = fromHex(c.hex);
    try {
      findBedValueBytes(in.data(), int(in.size()), "sig");
      ADD_FAILURE();
    } catch (const BedException& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

TEST(Bed, AccessorsAndContainers) {
  BedPtr top = mapOf({{"a", makeBed<BedInt>(1)}});
  BedMap& m = top->asMap();
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* message;
  } cases[] = {
      {"wrong accessor", [&] { m.get("a").asString(); }, "Unexpected BED type"},
      {"absent key", [&] { m.get("zz"); }, "BED key 'zz' not found"},
      {"getSeq of an int", [&] { m.getSeq("a"); }, "Unexpected BED type"},
      {"index -1", [&] { BedSeq().at(-1); }, "BED index not found"},
      {"index at the end", [&] { BedSeq().at(0); }, "BED index not found"},
      {"negative length",
       [&] {
         rdr::MemOutStream out;
         BedWriter w(out);
         w.writeBytes(1, "", -1);
       },
       "BED value bad length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.op();
      ADD_FAILURE();
    } catch (const BedException& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
  EXPECT_EQ(m.getSeq("absent").size(), 0);
  m.set("a", makeBed<BedInt>(2));
  m.set("b", makeBed<BedInt>(3));
  EXPECT_EQ(m.size(), 2);
  EXPECT_EQ(m.get("a").asInt().value(), 2);
  EXPECT_EQ(m.begin()->key.str(), std::string("a"));

  auto seq = new BedSeq;
  BedPtr seqPtr(seq);
  for (const char* t : {"b", "a", "b"})
    seq->append(makeBed<BedString>(t));
  plat::StringList set = bedSeqToStringSet(*seq);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_STREQ(set[0].str(), "a");
  EXPECT_STREQ(set[1].str(), "b");
  seq->append(makeBed<BedInt>(1));
  EXPECT_THROW(bedSeqToStringSet(*seq), BedBadType);

  BedPtr copy = top->clone();
  EXPECT_NE(copy.get(), top.get());
  EXPECT_EQ(describe(*copy), describe(*top));
}

// The independent codec.

bool run(const std::vector<std::string>& argv, const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::pair<std::string, std::string>> readLines(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    size_t sp = line.find(' ');
    lines.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
  }
  return lines;
}

const std::string kCodec = ZEL_TEST_DATA_DIR "/bedcodec.py";

bool havePython() {
  return access("/usr/bin/python3", X_OK) == 0;
}

TEST(BedIndependentCodec, DecodesAndReencodesItsTrees) {
  if (!havePython()) ZEL_SKIP_MISSING() << "python3";
  zeltest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  { std::ofstream(dir / "none"); }
  ASSERT_TRUE(run({"python3", kCodec, "gen", "86", "400"}, dir / "none", dir / "trees"));
  auto trees = readLines(dir / "trees");
  ASSERT_EQ(trees.size(), 400u);
  for (size_t i = 0; i < trees.size(); i++) {
    SCOPED_TRACE(i);
    Bytes b = fromHex(trees[i].first);
    BedPtr v = decode(b);
    EXPECT_EQ(describe(*v), trees[i].second);
    EXPECT_EQ(toHex(encoded(*v)), trees[i].first);
  }
}

// Random trees of our own.
struct TreeMaker {
  std::mt19937_64 rng{86};
  std::vector<std::string> texts{"",
                                 "a",
                                 "b",
                                 "rns/partial",
                                 "caf\xc3\xa9",
                                 "\xe2\x82\xac",
                                 "\xf0\x9f\x98\x80",
                                 std::string(300, 'y')};

  uint64_t below(uint64_t n) { return rng() % n; }
  std::string text() {
    if (below(10) < 6) return texts[below(texts.size())];
    static const char* pieces[] = {"a", "Z", "9", "/", " ", "\t", "\xce\xb1", "\xf0\x9f\x99\x82"};
    std::string s;
    for (uint64_t n = below(10); n > 0; n--)
      s += pieces[below(8)];
    return s;
  }
  BedPtr unknownRaw() {
    Bytes b;
    if (below(2)) {
      int w = int(below(4));
      int kind = int(4 + below(28));
      b.push_back(uint8_t(kind | (w << 5)));
      for (int i = 0; i < (1 << w); i++)
        b.push_back(uint8_t(rng()));
    } else {
      int kind = int(2 + below(30));
      int n = int(below(300));
      b.push_back(uint8_t(0x80 | kind | (n < 256 ? 0 : 0x20)));
      if (n >= 256) b.push_back(uint8_t(n >> 8));
      b.push_back(uint8_t(n));
      for (int i = 0; i < n; i++)
        b.push_back(uint8_t(rng()));
    }
    return makeBed<BedUnknown>(b.data(), int(b.size()));
  }
  BedPtr value(int depth) {
    switch (below(depth < 5 ? 9 : 6)) {
      case 0: {
        int bits = 8 << below(4);
        int64_t v = int64_t(rng());
        if (bits < 64) v >>= (64 - bits);
        return makeBed<BedInt>(v);
      }
      case 1:
        return makeBed<BedBool>(below(2) == 1);
      case 2: {
        int64_t start = plat::makeTime(1601, 1, 1, 0, 0, 0);
        int64_t end = plat::makeTime(9998, 12, 31, 0, 0, 0);
        int64_t ms = int64_t(below(uint64_t(end - start) / 10000));
        return makeBed<BedTime>(start + ms * 10000);
      }
      case 3:
        return makeBed<BedString>(text().c_str());
      case 4: {
        Bytes o(below(40));
        for (auto& c : o)
          c = uint8_t(rng());
        return makeBed<BedOpaque>(o.data(), int(o.size()));
      }
      case 5:
        return unknownRaw();
      case 6: {
        auto m = new BedMap;
        BedPtr p(m);
        for (uint64_t n = below(6); n > 0; n--)
          m->set(text().c_str(), value(depth + 1));
        return p;
      }
      case 7: {
        auto s = new BedSeq;
        BedPtr p(s);
        for (uint64_t n = below(6); n > 0; n--)
          s->append(value(depth + 1));
        return p;
      }
      default: {
        auto u = new BedUnknown(int(2 + below(30)));
        BedPtr p(u);
        for (uint64_t n = below(6); n > 0; n--)
          u->append(value(depth + 1));
        return p;
      }
    }
  }
};

TEST(BedIndependentCodec, ReadsAndReencodesOurTrees) {
  if (!havePython()) ZEL_SKIP_MISSING() << "python3";
  zeltest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  TreeMaker maker;
  std::vector<BedPtr> trees;
  {
    std::ofstream f(dir / "ours");
    for (int i = 0; i < 400; i++) {
      trees.push_back(maker.value(0));
      f << toHex(encoded(*trees.back())) << "\n";
    }
  }
  ASSERT_TRUE(run({"python3", kCodec, "recode"}, dir / "ours", dir / "theirs"));
  auto theirs = readLines(dir / "theirs");
  ASSERT_EQ(theirs.size(), trees.size());
  for (size_t i = 0; i < trees.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(theirs[i].first, toHex(encoded(*trees[i])));
    EXPECT_EQ(theirs[i].second, describe(*trees[i]));
  }
}

}  // namespace
}  // namespace hosted
