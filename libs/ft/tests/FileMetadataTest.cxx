#include <gtest/gtest.h>

#include <string>

#include "RfbTestClient.h"
#include "ft/FileMetadata.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace ft {
namespace {

using rfbtest::Bytes;

std::string marshalled(const FileMetadata& m) {
  rdr::MemOutStream os;
  m.marshal(os);
  return std::string(static_cast<const char*>(os.data()), os.length());
}

FileMetadata unmarshalled(const std::string& bytes) {
  rdr::MemInStream is(bytes.data(), int(bytes.size()));
  FileMetadata m;
  m.unmarshal(is);
  EXPECT_EQ(is.nUnread(), 0);
  return m;
}

struct NameCase {
  const char* name;
  const char* error;  // null: valid
};
const NameCase kNames[] = {
    {"/", nullptr},
    {"a", nullptr},
    {"a/b", nullptr},
    {"a/.b", nullptr},
    {"..a", nullptr},
    {"", "Filename cannot contain empty path components"},
    {"/a", "Filename cannot contain empty path components"},
    {"a/", "Filename cannot contain empty path components"},
    {"a//b", "Filename cannot contain empty path components"},
    {"//", "Filename cannot contain empty path components"},
    {".", "Filename cannot be . or .."},
    {"..", "Filename cannot be . or .."},
    {"a/./b", "Filename cannot be . or .."},
    {"a/../b", "Filename cannot be . or .."},
    {"../x", "Filename cannot be . or .."},
    {"a/\xc3", "Invalid UTF-8 filename"},
    {"\xc0\xaf", "Invalid UTF-8 filename"},
};

TEST(FileMetadata, ValidateChecksTheName) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    FileMetadata m(c.name, 0, 0, 0, 0, 0);
    if (!c.error) {
      EXPECT_NO_THROW(m.validate());
      continue;
    }
    try {
      m.validate();
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }
}

TEST(FileMetadata, MarshalRoundTripKeepsFieldsAndAttributes) {
  FileMetadata m("dir/\xc3\xa9t\xc3\xa9.txt", FileMetadata::kHidden | FileMetadata::kReadOnly,
                 1ull << 33, 11, 22, 33);
  const uint8_t mode[2] = {0x81, 0xa4};
  m.attributes.emplace_back(new FileAttribute("UNIX", mode, 2));
  m.attributes.emplace_back(new FileAttribute("empty", nullptr, 0));
  m.attributes.emplace_back(new FileAttribute(std::string(300, 'L').c_str(), "v", 1));
  const std::string bytes = marshalled(m);
  EXPECT_EQ(int(bytes.size()), m.marshalledSize());
  FileMetadata r = unmarshalled(bytes);
  EXPECT_EQ(r.name, m.name);
  EXPECT_EQ(r.flags, m.flags);
  EXPECT_EQ(r.size, m.size);
  EXPECT_EQ(r.changeTime, 11u);
  EXPECT_EQ(r.accessTime, 22u);
  EXPECT_EQ(r.modificationTime, 33u);
  ASSERT_EQ(r.attributes.size(), 3u);
  EXPECT_EQ(r.attributes[1]->value().size(), 0u);
  // Names are cut to what the length byte can say.
  EXPECT_EQ(r.attributes[2]->name(), std::string(255, 'L'));
  uint16_t unixMode = 0;
  ASSERT_TRUE(r.unixMode(&unixMode));
  EXPECT_EQ(unixMode, 0x81a4);
  // Copies do not share attributes.
  FileMetadata copy(r);
  EXPECT_NE(copy.attributes[0].get(), r.attributes[0].get());
  EXPECT_EQ(copy.attributes[0]->value(), r.attributes[0]->value());
}

TEST(FileMetadata, WireForm) {
  FileMetadata m("ab", 1, 2, 3, 4, 5);
  const std::string bytes = marshalled(m);
  EXPECT_EQ(bytes.size(), 44u + 2u);
  const std::string want = Bytes().str32("ab").u32(0).u32(2).u32(0).u32(3).u32(0).u32(4).u32(0)
                               .u32(5).u32(1).u32(0).s;
  EXPECT_EQ(bytes, want);
}

TEST(FileMetadata, UnixAttributeMatchesAnyCaseAndOnlyTwoBytes) {
  struct Case {
    const char* name;
    std::string value;
    bool found;
  };
  const Case cases[] = {
      {"UNIX", "\x41\xed", true}, {"unix", "\x41\xed", true}, {"Unix", std::string("\x41\xed\x00", 3), false},
      {"UNIX", "\x41", false},    {"UNIXX", "\x41\xed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.value.size()));
    FileMetadata m("a", 0, 0, 0, 0, 0);
    m.attributes.emplace_back(
        new FileAttribute(c.name, c.value.data(), int(c.value.size())));
    uint16_t mode = 0;
    EXPECT_EQ(m.unixMode(&mode), c.found);
    if (c.found) {
      EXPECT_EQ(mode, 0x41ed);
    }
  }
}

std::string entryBytes(const std::string& name, const std::string& attrs, uint32_t count) {
  return Bytes().str32(name).raw(std::string(32, '\0')).u32(0).u32(count).raw(attrs).s;
}

TEST(FileMetadata, UnmarshalEdgeCases) {
  // 1024 bytes of name are read, 1025 refused.
  EXPECT_EQ(unmarshalled(entryBytes(std::string(1024, 'n'), "", 0)).name.size(), 1024u);
  {
    const std::string b = entryBytes(std::string(1025, 'n'), "", 0);
    rdr::MemInStream is(b.data(), int(b.size()));
    FileMetadata m;
    EXPECT_THROW(m.unmarshal(is), rdr::StringTooLongException);
  }
  // A value length with its top bit set carries no bytes.
  for (uint32_t len : {0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(len);
    const std::string attrs = Bytes().str8("x").u32(len).str8("y").u32(1).u8('v').s;
    FileMetadata m = unmarshalled(entryBytes("a", attrs, 2));
    ASSERT_EQ(m.attributes.size(), 2u);
    EXPECT_TRUE(m.attributes[0]->value().empty());
    EXPECT_EQ(m.attributes[1]->name(), "y");
  }
  // A count and a length beyond the data end with the data.
  for (const std::string& attrs :
       {Bytes().str8("x").u32(0x7fffffff).s, Bytes().str8("x").u32(0).s}) {
    const std::string b = entryBytes("a", attrs, 0xffffffffu);
    rdr::MemInStream is(b.data(), int(b.size()));
    FileMetadata m;
    EXPECT_THROW(m.unmarshal(is), rdr::EndOfStream);
  }
  // Attributes read are appended to those already there.
  FileMetadata m("old", 0, 0, 0, 0, 0);
  m.attributes.emplace_back(new FileAttribute("first", "1", 1));
  const std::string b = entryBytes("new", Bytes().str8("second").u32(1).u8('2').s, 1);
  rdr::MemInStream is(b.data(), int(b.size()));
  m.unmarshal(is);
  EXPECT_EQ(m.name, "new");
  ASSERT_EQ(m.attributes.size(), 2u);
  EXPECT_EQ(m.attributes[0]->name(), "first");
  EXPECT_EQ(m.attributes[1]->name(), "second");
}

}  // namespace
}  // namespace ft
