/*
 * Tests the file-backed streams and the discarding output stream by writing known bytes and
 * checking what comes back. Each file test works in its own temporary directory. Output streams
 * sit in inner scopes so that their destructors have run before the file is read again. Expected
 * content comes from a computed pattern or short literals, and whole files are compared as
 * strings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "rdr/FileInStream.h"
#include "rdr/FileOutStream.h"
#include "rdr/NullOutStream.h"
#include "rdr/TransactedFileOutStream.h"

namespace {

// readBytes hands out a pointer into the buffer when it can; copy from it.
inline void readInto(rdr::InStream& in, void* dst, int len) {
  const void* p = in.readBytes(dst, len);
  if (p != dst) memcpy(dst, p, len);
}

using TestDir = zeltest::TempDir;

// A file that can't be opened yields "<missing>", so a comparison tells it apart from an empty
// file, which yields "".
std::string slurp(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  fclose(f);
  return out;
}

std::string pattern(size_t n) {
  std::string s(n, 0);
  // 13 is odd, so the bytes take all 256 values before repeating; the first three are 1, 14 and
  // 27.
  for (size_t i = 0; i < n; ++i)
    s[i] = char(i * 13 + 1);
  return s;
}

TEST(FileStreams, WriteThenReadLargeFile) {
  TestDir dir;
  std::string path = dir / "data";
  std::string data = pattern(100000);  // several buffers' worth both ways
  {
    rdr::FileOutStream out(path.c_str(), 0);
    out.writeBytes(data.data(), int(data.size()));
    out.writeU32(0xdeadbeef);
    EXPECT_EQ(out.spaceAvailable(), 2147483647);
  }  // flushed on destruction
  rdr::FileInStream in(path.c_str(), 0);
  std::string got(data.size(), 0);
  // 999 does not divide 100000, so the last read, at offset 99900, asks for only 100 bytes.
  for (size_t done = 0; done < data.size(); done += 999)
    readInto(in, &got[done], int(std::min<size_t>(999, data.size() - done)));
  EXPECT_TRUE(got == data);
  EXPECT_EQ(in.readU32(), 0xdeadbeefu);
  try {
    in.readU8();
    FAIL() << "no exception";
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.message(), "End of file");
  }
}

TEST(FileStreams, OpenFailureAndTakenFile) {
  TestDir dir;
  std::string missing = dir / "missing";
  EXPECT_THROW(rdr::FileInStream(missing.c_str(), 0), plat::SystemException);
  std::string path = dir / "f";
  FILE* f = fopen(path.c_str(), "w+");
  {
    // With false, f must outlive the stream, since it is used again below.
    rdr::FileOutStream out(f, false);
    out.writeBytes("xyz", 3);
    out.flush();
  }
  fflush(f);
  // Reads and writes share one position in f, so it must go back to 0 before reading.
  rewind(f);
  rdr::FileInStream in(f, true);
  EXPECT_EQ(in.readU8(), 'x');
}

TEST(TransactedFileOutStream, ReplacesTargetOnlyOnCommit) {
  struct Case {
    const char* name;
    bool commit;
    const char* after;
  };
  const Case cases[] = {{"committed", true, "new"}, {"abandoned", false, "old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    std::string target = dir / "t";
    FILE* old = fopen(target.c_str(), "w");
    fputs("old", old);
    fclose(old);
    {
      rdr::TransactedFileOutStream out(target.c_str(), plat::File::kPrivate);
      out.writeBytes("new", 3);
      if (c.commit) out.commit();
    }
    // The stream is already destroyed here, so the abandoned case has had its chance to touch the
    // target.
    EXPECT_EQ(slurp(target), c.after);
    EXPECT_FALSE(plat::pathExists((target + ".tmp").c_str()));
  }
}

TEST(NullOutStream, CountsAndDiscards) {
  rdr::NullOutStream out;
  std::string data = pattern(5000);
  out.writeBytes(data.data(), int(data.size()));
  for (int i = 0; i < 1000; ++i)
    out.writeU32(i);  // typed writes pass through the buffer
  out.flush();
  // 1000 four-byte values add 4000 to the 5000 raw bytes.
  EXPECT_EQ(out.length(), 5000 + 4000);
  EXPECT_EQ(out.spaceAvailable(), 2147483647);
}

}  // namespace
