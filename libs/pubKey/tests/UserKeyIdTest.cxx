// The key-identifier entry on the wire and its text form in log lines.

#include <gtest/gtest.h>

#include <string>

#include "FeedStream.h"
#include "Fixtures.h"
#include "plat/Exception.h"
#include "pubKey/UserKeyId.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using namespace pubKeyTest;

namespace {

// Lays out the expected bytes by hand: a kind byte, a length byte with the identifier, then a
// length byte with the user name. entry(2, s20, "bob") gives 1+1+20+1+3 = 26 bytes. Each length
// has a single byte, so neither string may exceed 255 characters; kinds and lengths are not
// checked, which lets the tests build entries that must be refused.
std::string entry(int kind, const std::string& id, const std::string& user) {
  std::string e(1, char(kind));
  e += char(id.size());
  e += id;
  e += char(user.size());
  e += user;
  return e;
}

std::string bytesOf(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

// The explicit length matters because the output is binary: a null user, for instance, ends the
// entry with a zero byte.
std::string written(const pubKey::UserKeyId& id) {
  rdr::MemOutStream os;
  id.write(os);
  return std::string(os.data(), os.length());
}

}  // namespace

// Every entry is fed at every split point: an incomplete entry waits and
// leaves the stream at its start, a complete one is consumed whole.
TEST(UserKeyId, ReadsEntriesAtEverySplitPoint) {
  struct Case {
    const char* what;
    std::string wire;
    // The fields expected after reading; an empty string means that the field must stay empty.
    std::string sha256, spki, user;
  };
  const std::string s32(32, '\x5a'), s20(20, '\xa5');
  const Case cases[] = {
      {"sha256", entry(1, s32, "alice"), s32, "", "alice"},
      {"spki", entry(2, s20, "bob"), "", s20, "bob"},
      // The length is not compared with the kind's own.
      {"short sha256", entry(1, "\x01", ""), "\x01", "", ""},
      {"long spki", entry(2, std::string(64, 'x'), "u"), "", std::string(64, 'x'), "u"},
      {"unknown kind", entry(7, s20, "carol"), "", "", "carol"},
      {"kind zero", entry(0, s32, "d"), "", "", "d"},
      {"long name", entry(1, s32, std::string(255, 'n')), s32, "", std::string(255, 'n')},
  };
  for (const auto& c : cases) {
    // The upper bound is included, so the last round feeds the whole entry at once and skips the
    // blocking read. The "alice" entry has 1+1+32+1+5 = 40 bytes and therefore runs 41 times.
    for (size_t split = 0; split <= c.wire.size(); split++) {
      SCOPED_TRACE(std::string(c.what) + " split " + std::to_string(split));
      rdrtest::FeedStream in;
      in.feed(c.wire.substr(0, split));
      in.setCheckpoint();
      // One object serves both the interrupted and the repeated read, so anything left by the
      // first attempt would show up in the comparisons below.
      pubKey::UserKeyId id;
      if (split < c.wire.size()) {
        EXPECT_THROW(id.read(in), rdr::BlockException);
        EXPECT_EQ(in.pos(), 0u);
        in.feed(c.wire.substr(split));
      }
      // A trailing byte shows that the reader stops at the entry's end.
      in.feed("!");
      id.read(in);
      EXPECT_EQ(in.pos(), c.wire.size());
      // For kinds 7 and 0 both identifiers must be empty although the user name is still read: the
      // reader has to step over the identifier by its length.
      EXPECT_EQ(bytesOf(id.sha256Id), c.sha256);
      EXPECT_EQ(bytesOf(id.spkiSha1Id), c.spki);
      EXPECT_STREQ(id.user.get(), c.user.c_str());
    }
  }
}

TEST(UserKeyId, RefusesLengthsOutsideOneTo64) {
  // 0 and 65 lie just outside the range and 255 is the most that a length byte can hold. Kind 7
  // shows that the limit applies even when the identifier would be dropped.
  for (int length : {0, 65, 255}) {
    for (int kind : {1, 2, 7}) {
      SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(length));
      std::string wire = entry(kind, std::string(size_t(length), 'k'), "u");
      rdr::MemInStream in(wire.data(), int(wire.size()));
      pubKey::UserKeyId id;
      // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
      try {
        id.read(in);
        ADD_FAILURE() << "accepted";
      } catch (const plat::ProtocolError& e) {
        EXPECT_NE(std::string(e.message()).find("unexpected hash length"), std::string::npos)
            << e.message();
      }
    }
  }
}

TEST(UserKeyId, WritesTheIdentifierThatCounts) {
  struct Case {
    const char* what;
    std::string sha256, spki;
    // Leaves the user unassigned, which is a different state from an assigned empty string; the
    // wire form expected for it is a zero length.
    bool nullUser;
    std::string user;
    std::string wire;
  };
  const std::string s32(32, '\x11'), s20(20, '\x22');
  const Case cases[] = {
      {"sha256", s32, "", false, "alice", entry(1, s32, "alice")},
      {"spki", "", s20, false, "bob", entry(2, s20, "bob")},
      {"both: sha256 counts", s32, s20, false, "carol", entry(1, s32, "carol")},
      {"null user", s32, "", true, "", entry(1, s32, "")},
      {"long user cut at 255", "", s20, false, std::string(300, 'z'),
       entry(2, s20, std::string(255, 'z'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pubKey::UserKeyId id;
    id.sha256Id.assign(reinterpret_cast<const unsigned char*>(c.sha256.data()),
                       int(c.sha256.size()));
    id.spkiSha1Id.assign(reinterpret_cast<const unsigned char*>(c.spki.data()),
                         int(c.spki.size()));
    if (!c.nullUser) id.user.assign(c.user.c_str());
    std::string wire = written(id);
    EXPECT_EQ(wire, c.wire);
    // And back.
    rdr::MemInStream in(wire.data(), int(wire.size()));
    pubKey::UserKeyId back;
    back.read(in);
    EXPECT_TRUE(in.atEnd());
    // The bytes are compared, not the fields, because writing may lose data: with both identifiers
    // set only the SHA-256 one is sent, and a 300-character name comes back with 255.
    EXPECT_EQ(written(back), c.wire);
  }
}

TEST(UserKeyId, TextForm) {
  struct Case {
    const char* what;
    std::string sha256, spki;
    const char* text;
  };
  std::string counting;
  // Bytes 0 to 31 differ from each other, so a wrong offset or a wrong count changes the expected
  // text.
  for (int i = 0; i < 32; i++)
    counting += char(i);
  const Case cases[] = {
      // base64 of bytes 0..11: 16 characters, then "...".
      {"sha256", counting, "", "AAECAwQFBgcICQoL..."},
      {"sha256 wins", counting, counting.substr(0, 20), "AAECAwQFBgcICQoL..."},
      {"spki", "", counting.substr(0, 20), "SPKI-SHA-1:0001020304050607..."},
      {"spki upper half", "", std::string(20, '\xab'), "SPKI-SHA-1:abababababababab..."},
      // Identifiers read from a viewer may be as short as one byte: only
      // the bytes there are are shown.
      {"short sha256 padded", std::string("\xff\xfe", 2), "", "//4=..."},
      {"short spki", "", std::string("\x01\x02\x03", 3), "SPKI-SHA-1:010203..."},
      {"none", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pubKey::UserKeyId id;
    id.sha256Id.assign(reinterpret_cast<const unsigned char*>(c.sha256.data()),
                       int(c.sha256.size()));
    id.spkiSha1Id.assign(reinterpret_cast<const unsigned char*>(c.spki.data()),
                         int(c.spki.size()));
    // Twelve bytes fill 16 base64 characters without padding, while the two bytes ff fe give
    // "//4=". The SPKI form shows eight bytes as 16 hex digits. Without an identifier the text is
    // empty, with no dots either.
    EXPECT_STREQ(pubKey::keyIdText(id).get(), c.text);
  }
}

// The identifiers of a real key: 16 base64 characters, or 16 hex digits.
TEST(UserKeyId, TextFormOfRealIdentifiers) {
  pubKey::UserKeyId id;
  id.sha256Id = fixtureBytes("p256.sha256-id.hex");
  std::string t = pubKey::keyIdText(id).get();
  EXPECT_EQ(t.size(), 19u);
  EXPECT_EQ(t.substr(16), "...");
  // The SHA-256 identifier takes precedence in the text, so it has to be emptied before the SPKI
  // form can appear.
  id.sha256Id.clear();
  id.spkiSha1Id = fixtureBytes("rsa2048.spki-sha1.hex");
  EXPECT_EQ(std::string(pubKey::keyIdText(id).get()),
            "SPKI-SHA-1:" + fixtureText("rsa2048.spki-sha1.hex").substr(0, 16) + "...");
}
