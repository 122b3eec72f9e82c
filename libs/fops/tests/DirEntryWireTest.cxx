// Directory entries and entry lists on the wire.

#include <gtest/gtest.h>

#include <string>

#include "FeedStream.h"
#include "ScopedParam.h"
#include "fops/DirEntry.h"
#include "fops/FileCallback.h"
#include "fops/Path.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// The length is passed explicitly because an entry on the wire is full of zero bytes; a string
// built from the pointer alone would end at the first of them.
std::string wire(const fops::DirEntry& e) {
  rdr::MemOutStream out;
  e.write(out);
  return std::string(out.data(), size_t(out.length()));
}

// The values are picked so that a swapped or misplaced field shows: the size has eight different
// bytes and the three times differ. The mode adds one "UNIX" attribute, and the attribute counts
// in the tests below include it.
fops::DirEntry sample() {
  fops::DirEntry e;
  e.name.assign("report.pdf");
  e.size = 0x0102030405060708ull;
  e.changeTime = 1;
  e.accessTime = 2;
  // Counted in steps of 100 ns from 1601-01-01, this value is 1970-01-01.
  e.modifyTime = 116444736000000000ull;
  e.flags = fops::DirEntry::kHidden | fops::DirEntry::kReadOnly;
  e.setUnixMode(0100444);
  return e;
}

TEST(DirEntryWire, LayoutIsTheFieldsInOrder) {
  std::string expected;
  expected += std::string("\0\0\0\x0a", 4) + "report.pdf";
  expected += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  expected += std::string("\0\0\0\0\0\0\0\x01", 8);
  expected += std::string("\0\0\0\0\0\0\0\x02", 8);
  expected += std::string("\x01\x9d\xb1\xde\xd5\x3e\x80\x00", 8);  // 1970-01-01
  expected += std::string("\0\0\0\x06", 4);
  // One byte for the count of attributes (1), one for the name length (4), the name, two for the
  // value length (2), then the mode: octal 0100444 is 0x8124.
  expected += std::string("\x01\x04UNIX\x00\x02\x81\x24", 10);
  EXPECT_EQ(wire(sample()), expected);
}

// Comparing entries would not show a reader that stops short of the end, so the stream must be
// used up as well.
TEST(DirEntryWire, EntriesSurviveTheRoundTrip) {
  fops::DirEntry plain = sample();
  fops::DirEntry folder;
  folder.name.assign("caf\xc3\xa9");
  folder.flags = fops::DirEntry::kDirectory | fops::DirEntry::kHasSubdirs;
  fops::DirEntry many = sample();
  // sample() already holds one attribute, so 254 more make 255, the most a one-byte count can
  // carry. The values are 0 to 253 bytes long, which covers an empty one.
  for (int i = 0; i < 254; i++)
    many.osAttrs.push_back({"A" + std::to_string(i), std::vector<uint8_t>(size_t(i), uint8_t(i))});
  fops::DirEntry bigValue = sample();
  bigValue.osAttrs.push_back({"BIG", std::vector<uint8_t>(65535, 7)});
  const fops::DirEntry kEntries[] = {plain, folder, many, bigValue};
  for (const auto& e : kEntries) {
    SCOPED_TRACE(e.name.str());
    std::string bytes = wire(e);
    rdr::MemInStream in(bytes.data(), int(bytes.size()));
    EXPECT_EQ(fops::DirEntry::read(in, false), e);
    EXPECT_EQ(in.nUnread(), 0);
  }
}

TEST(DirEntryWire, WriterRefusesTooManyAttributes) {
  fops::DirEntry e = sample();
  // From the one attribute of sample() the loop goes to 256, the first count that no longer fits
  // one byte.
  while (e.osAttrs.size() < 256)
    e.osAttrs.push_back({"X", {}});
  rdr::MemOutStream out;
  try {
    e.write(out);
    FAIL() << "written";
  } catch (plat::AssertionFail& a) {
    // The text of the failed condition is compared, so rewording the assertion in the writer
    // breaks this test even when the limit stays the same.
    EXPECT_STREQ(a.expression(), "osAttrs.size() < 256");
  }
}

// Names on the wire: empty is absent only where the reader allows it, and a
// name must be one path element.
TEST(DirEntryWire, ReadNameIsOnePathElement) {
  // A name of 1024 bytes is the longest taken here; 1025 is refused for its length. The stray byte
  // 0xff is no error: it comes back as U+FFFD, the three bytes ef bf bd.
  struct {
    std::string name;
    bool allowAbsent;
    const char* error;  // empty: read; the name then as given by readName
    const char* readName;
  } kCases[] = {
      {"", true, "", nullptr},
      {"", false, "Invalid path: empty", nullptr},
      {"a.txt", false, "", "a.txt"},
      {".", true, "Invalid path: . or ..", nullptr},
      {"..", false, "Invalid path: . or ..", nullptr},
      {"a/b", true, "Invalid path: element contains /", nullptr},
      {"bad\xff", false, "", "bad\xef\xbf\xbd"},  // repaired, then checked
      {std::string(1024, 'n'), false, "", nullptr},
      {std::string(1025, 'n'), false, "String exceeds maximum length", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.substr(0, 16) + (c.allowAbsent ? " (absent allowed)" : ""));
    fops::DirEntry e = sample();
    e.name.assign(c.name.c_str());
    std::string bytes = wire(e);
    rdr::MemInStream in(bytes.data(), int(bytes.size()));
    std::string error;
    fops::DirEntry got;
    try {
      got = fops::DirEntry::read(in, c.allowAbsent);
    } catch (plat::Exception& ex) {
      error = ex.message();
    }
    EXPECT_EQ(error, c.error);
    if (error.empty()) {
      // An absent name reads back as a null pointer rather than an empty string, hence get() here
      // and str() below.
      if (c.name.empty())
        EXPECT_EQ(got.name.get(), nullptr);
      else
        EXPECT_STREQ(got.name.str(), c.readName ? c.readName : c.name.c_str());
    }
  }
}

TEST(DirEntryWire, ListCountIsBoundedBeforeAnyEntryIsRead) {
  // The bound is strict: with a maximum of 3, a count of 2 is read and 3 is refused. As a signed
  // number 0xffffffff is -1, which would pass the upper bound alone.
  struct {
    uint32_t count;
    int max;
    bool refused;
  } kCases[] = {
      {0, 1048576, false},
      {2, 3, false},
      {3, 3, true},
      {0xffffffffu, 1048576, true},  // negative as a signed count
      {0x80000000u, 1048576, true},
      {1048576, 1048576, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    zeltest::ScopedParam max("_MaxDirEntries", std::to_string(c.max).c_str());
    rdr::MemOutStream out;
    out.writeU32(c.count);
    // No entries follow a refused count. A reader that went on to them would run out of data and
    // fail with something other than the assertion expected below.
    for (uint32_t i = 0; i < c.count && !c.refused; i++)
      sample().write(out);
    rdr::MemInStream in(out.data(), int(out.length()));
    if (c.refused) {
      try {
        fops::readDirEntries(in, false);
        FAIL() << "read";
      } catch (plat::AssertionFail& a) {
        EXPECT_STREQ(a.expression(), "count >= 0 && count < maxDirEntries");
      }
      EXPECT_EQ(in.nUnread(), 0);
    } else {
      EXPECT_EQ(fops::readDirEntries(in, false).size(), c.count);
    }
  }
}

TEST(DirEntryWire, ListReadResumesAtEverySplit) {
  fops::DirEntries list{sample(), sample(), sample()};
  list[1].name.assign("second");
  list[2].osAttrs.clear();
  rdr::MemOutStream out;
  fops::writeDirEntries(out, list);
  std::string bytes(out.data(), size_t(out.length()));
  for (size_t k = 0; k <= bytes.size(); k++) {
    SCOPED_TRACE(k);
    fopstest::FeedStream in;
    in.feed(bytes.substr(0, k));
    if (k < bytes.size()) {
      EXPECT_THROW(fops::readDirEntries(in, false), rdr::BlockException);
      // A blocked read goes back to the start, so the retry decodes the whole list again and must
      // not keep entries from the first try.
      EXPECT_EQ(in.pos(), 0u);
      in.feed(bytes.substr(k));
    }
    in.feedEnd();
    EXPECT_EQ(fops::readDirEntries(in, false), list);
  }
}

TEST(DirEntryWire, PermissionWordComesFromTheModeOrTheFlags) {
  // Without a mode the word is made up: 0644 for a file, 0755 for a directory, less the write bits
  // under kReadOnly (0755 becomes 0555). With a mode the whole value comes back, type bits
  // included. Private means no rights for group and others: 0600 is, 0640 is not.
  struct {
    uint32_t flags;
    int mode;  // -1: no attribute
    uint16_t word;
    bool isPrivate;
  } kCases[] = {
      {0, -1, 0644, false},
      {fops::DirEntry::kReadOnly, -1, 0444, false},
      {fops::DirEntry::kDirectory, -1, 0755, false},
      {fops::DirEntry::kDirectory | fops::DirEntry::kReadOnly, -1, 0555, false},
      {fops::DirEntry::kDirectory, 040700, 040700, true},
      {0, 0100600, 0100600, true},
      {0, 0100640, 0100640, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    fops::DirEntry e;
    e.flags = c.flags;
    if (c.mode >= 0) e.setUnixMode(uint32_t(c.mode));
    EXPECT_EQ(e.permissionWord(), c.word);
    EXPECT_EQ(e.isPrivate(), c.isPrivate);
  }
  // A "UNIX" value of another length is not a mode.
  fops::DirEntry odd;
  odd.osAttrs.push_back({"UNIX", {1, 2, 3}});
  EXPECT_EQ(odd.unixMode(), -1);
  EXPECT_EQ(odd.permissionWord(), 0644);
}

}  // namespace

namespace {

// The body of "fopsTransferComplete": id, toDevice, path, size.
TEST(TransferInfoWire, LayoutAndPathLimit) {
  // The id is written first half first, but value() puts the second half on top: 0x0a0b0c0d
  // becomes the high 32 bits. text() prints both halves in decimal, in wire order.
  fops::TransferInfo info;
  info.id = fops::TransferId(0x01020304, 0x0a0b0c0d);
  info.toDevice = 1;
  info.path.assign("/home/u/a.txt");
  info.size = 5;
  rdr::MemOutStream out;
  info.write(out);
  std::string bytes(out.data(), size_t(out.length()));
  EXPECT_EQ(bytes, std::string("\x01\x02\x03\x04\x0a\x0b\x0c\x0d\x01\0\0\0\x0d", 13) +
                       "/home/u/a.txt" + std::string("\0\0\0\0\0\0\0\x05", 8));
  EXPECT_EQ(info.id.value(), 0x0a0b0c0d01020304ull);
  EXPECT_STREQ(info.id.text().c_str(), "16909060.168496141");
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  fops::TransferInfo back = fops::TransferInfo::read(in);
  EXPECT_EQ(back.id, info.id);
  EXPECT_EQ(back.toDevice, 1);
  EXPECT_STREQ(back.path.str(), "/home/u/a.txt");
  EXPECT_EQ(back.size, 5u);

  // The writer lets a path of 10241 bytes through; the reader is the one that refuses it.
  info.path.assign(std::string(10241, 'p').c_str());
  rdr::MemOutStream longOut;
  info.write(longOut);
  rdr::MemInStream longIn(longOut.data(), int(longOut.length()));
  EXPECT_THROW(fops::TransferInfo::read(longIn), rdr::StringTooLongException);
}

}  // namespace
