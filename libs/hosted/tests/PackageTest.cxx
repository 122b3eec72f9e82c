// Package containers: written and read back, found at a file's end, in a
// section of a real ELF program and by the scan, and refused when malformed.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Skip.h"
#include "TempDir.h"
#include "hosted/PackageReader.h"
#include "hosted/PackageWriter.h"
#include "plat/EndOfStream.h"
#include "rdr/MemOutStream.h"

extern char** environ;

namespace hosted {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes packageOf(const std::vector<std::pair<std::string, std::string>>& sections) {
  PackageWriter w;
  for (const auto& [name, data] : sections)
    w.addSection(name.c_str(), data.data(), int(data.size()));
  rdr::MemOutStream out;
  w.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

std::string text(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), size_t(b.length()));
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  Bytes b(size_t(std::max<std::streamoff>(f.tellg(), 0)));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

// Bytes that hold no start mark.
Bytes filler(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(seed + i * 7);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Package, WriterLayoutAndReadBack) {
  Bytes empty = packageOf({});
  EXPECT_EQ(hex(empty.data(), empty.size()),
            "2ebedee000000014000000000000001"
            "4f104eace");
  PackageReader none(empty.data(), int(empty.size()));
  EXPECT_TRUE(none.sections().empty());

  // Added in reverse order, written in name order.
  Bytes p = packageOf({{"zeta", "3"}, {"beta", "22"}, {"alpha", ""}});
  EXPECT_EQ(hex(p.data(), 8),
            "2ebedee0"
            "0000003c");
  EXPECT_EQ(hex(p.data() + 8, 9), "00000005616c706861");  // "alpha" first
  PackageReader r(p.data(), int(p.size()));
  std::vector<std::string> names;
  for (const auto& s : r)
    names.push_back(s.first);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "zeta"}));
  EXPECT_EQ(text(r.getSection("beta")), "22");
  EXPECT_EQ(r.getSection("alpha").length(), 0);
  try {
    r.getSection("gamma");
    ADD_FAILURE();
  } catch (const PackageException& e) {
    EXPECT_STREQ(e.message(), "gamma package does not exist");
    EXPECT_STREQ(e.type(), "PackageException");
  }
}

TEST(Package, DigestAndSignedBytes) {
  // SHA-1 over names and data without separators: "abc", then "abcd".
  Bytes one = packageOf({{"a", "bc"}});
  plat::MBuf<unsigned char> d = PackageReader(one.data(), int(one.size())).digest();
  EXPECT_EQ(hex(d.data(), size_t(d.length())), "a9993e364706816aba3e25717850c26c9cd0d89d");
  Bytes two = packageOf({{"d", ""}, {"a", "bc"}});
  d = PackageReader(two.data(), int(two.size())).digest();
  EXPECT_EQ(hex(d.data(), size_t(d.length())), "81fe8bfe87576c3ecb22426f8e57847382917acf");

  Bytes signedPkg = packageOf({{"a", "x"}, {kPackageSignatureSection, "sig"}});
  plat::MBuf<unsigned char> s =
      PackageReader(signedPkg.data(), int(signedPkg.size())).signedBytes();
  EXPECT_EQ(hex(s.data(), size_t(s.length())),
            "00000001"
            "61"
            "00000001"
            "78");
}

struct SectionCase {
  const char* name;
  Bytes sections;       // after the 8-byte header
  const char* message;  // null: accepted; "" for the end of the input
};

Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes section(const std::string& name, const std::string& data) {
  Bytes b = be32(uint32_t(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  Bytes len = be32(uint32_t(data.size()));
  b.insert(b.end(), len.begin(), len.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(Package, SectionFailures) {
  const SectionCase cases[] = {
      {"name of 63 bytes", concat({section(std::string(63, 'n'), "d"), be32(0)}), nullptr},
      {"name of 64 bytes", concat({section(std::string(64, 'n'), "d"), be32(0)}),
       "Invalid Section Name"},
      {"negative name length", concat({be32(0xFFFFFFFF), be32(0)}), "Invalid Section Name"},
      {"NUL in a name", concat({section(std::string("a\0b", 3), "d"), be32(0)}),
       "Invalid Section Name"},
      {"name twice", concat({section("a", "1"), section("a", "2"), be32(0)}),
       "Duplicate section (a) found in package"},
      {"negative data length is empty", concat({be32(1), {'a'}, be32(0x80000000), be32(0)}),
       nullptr},
      // A data length far beyond the input fails before anything is reserved.
      {"data length beyond the input", concat({be32(1), {'a'}, be32(0x7FFFFFFF), {'x'}}), ""},
      {"ends inside a name", concat({be32(5), {'a'}}), ""},
      {"no terminator", section("a", "1"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes p = concat({Bytes{0x2E, 0xBE, 0xDE, 0xE0, 0, 0, 0, 0}, c.sections});
    try {
      PackageReader r(p.data(), int(p.size()));
      EXPECT_EQ(c.message, nullptr);
    } catch (const PackageException& e) {
      ASSERT_NE(c.message, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.message);
    } catch (const rdr::EndOfStream&) {
      ASSERT_NE(c.message, nullptr) << "end of input";
      EXPECT_STREQ(c.message, "");
    }
  }
  // The writer does not check names; the reader refuses the long one.
  Bytes longName = packageOf({{std::string(64, 'n'), "d"}});
  EXPECT_THROW(PackageReader(longName.data(), int(longName.size())), PackageException);
}

struct FileCase {
  const char* name;
  Bytes file;
  const char* message;  // null: the package with section "s" = "found" is read
};

TEST(Package, FoundInFiles) {
  Bytes pkg = packageOf({{"s", "found"}});
  Bytes elfJunk = filler(200, 3);
  elfJunk[0] = 0x7F, elfJunk[1] = 'E', elfJunk[2] = 'L', elfJunk[3] = 'F', elfJunk[4] = 3;
  // A package whose length copy disagrees is no package.
  Bytes badCopy = pkg;
  badCopy[badCopy.size() - 5] ^= 1;
  const FileCase cases[] = {
      {"a package file", pkg, nullptr},
      {"at the end of another file", concat({filler(5000, 1), pkg}), nullptr},
      {"scan: at the start with data after", concat({pkg, filler(3000, 2)}), nullptr},
      {"scan: mark across a window boundary", concat({filler(1022, 5), pkg, filler(10, 9)}),
       nullptr},
      {"scan: mark at the last position of a window", concat({filler(1020, 5), pkg, filler(10, 9)}),
       nullptr},
      {"scan: mark in the third window", concat({filler(2100, 5), pkg, filler(700, 9)}), nullptr},
      {"scan: a false mark before the package",
       concat({filler(30, 5), Bytes{0x2E, 0xBE, 0xDE, 0xE0, 0, 0, 0, 0x40}, filler(50, 1), pkg,
               filler(4, 4)}),
       nullptr},
      {"too small", filler(19, 1), "Package is too small"},
      {"no package", filler(5000, 1), "Malformed package file"},
      {"length copy differs", concat({badCopy, filler(3, 3)}), "Malformed package file"},
      {"ELF of an unknown class", elfJunk, "Unknown ELF class"},
  };
  zeltest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "f", c.file);
    try {
      PackageReader r((dir / "f").c_str());
      ASSERT_EQ(c.message, nullptr);
      EXPECT_EQ(text(r.getSection("s")), "found");
      EXPECT_EQ(r.sections().size(), 1u);
    } catch (const plat::Exception& e) {
      ASSERT_NE(c.message, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.message);
    }
  }
  EXPECT_THROW(PackageReader((dir / "absent").c_str()), plat::Exception);
}

// A section's data length that overruns the package fails without reading
// past the frame, also in the file form.
TEST(Package, FileSectionOverrunsThePackage) {
  Bytes body = concat({be32(1), {'s'}, be32(0x7FFFFFF0), {'x', 'y'}, be32(0)});
  uint32_t total = uint32_t(8 + body.size() + 8);
  Bytes p = concat({Bytes{0x2E, 0xBE, 0xDE, 0xE0}, be32(total), body, be32(total),
                    Bytes{0xF1, 0x04, 0xEA, 0xCE}});
  zeltest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  writeFile(dir / "f", concat({p, filler(100000, 1), p}));
  EXPECT_THROW(PackageReader((dir / "f").c_str()), rdr::EndOfStream);
}

// A small ELF file of either class: the header, the package, then a
// section table whose first entries are skipped (empty, or beyond the file)
// and whose last holds the package. Fields in this machine's byte order.
Bytes craftedElf(int elfClass, const Bytes& pkg) {
  const bool wide = elfClass == 2;
  const size_t headerSize = wide ? 64 : 52, entrySize = wide ? 64 : 40;
  Bytes f(headerSize, 0);
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F', f[4] = uint8_t(elfClass), f[5] = 1;
  uint64_t pkgAt = f.size();
  f.insert(f.end(), pkg.begin(), pkg.end());
  f.insert(f.end(), 9, 0x11);  // the package is not at the end of the file
  uint64_t table = f.size();
  struct Entry {
    uint64_t offset, size;
  } entries[] = {{0, 0}, {pkgAt, 1u << 30}, {pkgAt + 4, 40}, {pkgAt, pkg.size()}};
  for (const Entry& e : entries) {
    Bytes entry(entrySize, 0);
    if (wide) {
      memcpy(&entry[24], &e.offset, 8);
      memcpy(&entry[32], &e.size, 8);
    } else {
      uint32_t off = uint32_t(e.offset), size = uint32_t(e.size);
      memcpy(&entry[16], &off, 4);
      memcpy(&entry[20], &size, 4);
    }
    f.insert(f.end(), entry.begin(), entry.end());
  }
  uint16_t count = 4;
  if (wide) {
    memcpy(&f[40], &table, 8);
    memcpy(&f[60], &count, 2);
  } else {
    uint32_t table32 = uint32_t(table);
    memcpy(&f[32], &table32, 4);
    memcpy(&f[48], &count, 2);
  }
  return f;
}

TEST(Package, FoundThroughSectionHeadersOfEitherClass) {
  Bytes pkg = packageOf({{"s", "found"}});
  zeltest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (int elfClass : {1, 2}) {
    SCOPED_TRACE(elfClass);
    writeFile(dir / "elf", craftedElf(elfClass, pkg));
    PackageReader r((dir / "elf").c_str());
    EXPECT_EQ(text(r.getSection("s")), "found");
    // A section table beyond the file: no section to look in.
    Bytes broken = craftedElf(elfClass, pkg);
    broken[elfClass == 2 ? 40 : 32] = 0xFF;
    broken[elfClass == 2 ? 41 : 33] = 0xFF;
    writeFile(dir / "broken", broken);
    try {
      PackageReader((dir / "broken").c_str());
      ADD_FAILURE();
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Package not found in ELF section");
    }
  }
}

bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Package, FoundInAnElfSection) {
  if (access("/usr/bin/objcopy", X_OK) != 0) ZEL_SKIP_MISSING() << "objcopy (binutils)";
  zeltest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // This very test program is the ELF file: a copy gets the package as a
  // section of its own.
  Bytes self = readFile("/proc/self/exe");
  ASSERT_GT(self.size(), 1000u);
  writeFile(dir / "program", self);
  Bytes pkg = packageOf({{"s", "found"}, {"t", std::string(3000, 't')}});
  writeFile(dir / "pkg", pkg);
  ASSERT_TRUE(run({"objcopy", "--add-section", ".zelpkg=" + (dir / "pkg"), dir / "program",
                   dir / "with-section"}));
  Bytes withSection = readFile(dir / "with-section");
  // Not at the end: the section headers follow the section data.
  ASSERT_NE(hex(withSection.data() + withSection.size() - 4, 4), "f104eace");
  PackageReader r((dir / "with-section").c_str());
  EXPECT_EQ(text(r.getSection("s")), "found");
  EXPECT_EQ(r.getSection("t").length(), 3000);

  // The same package inside the program but in no section and not at its end.
  writeFile(dir / "outside", concat({self, pkg, filler(64, 1)}));
  try {
    PackageReader((dir / "outside").c_str());
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Package not found in ELF section");
  }
}

}  // namespace
}  // namespace hosted
