#include "plat/svc/FileCanonicalize.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"
#include "plat/Exception.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ino_t inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file is written back exactly when an entry was stored or removed.
TEST(FileCanonicalize, WritesBackOnlyWhenChanged) {
  zeltest::TempDir dir("filecanon");
  std::string path = dir / "file";
  struct Case {
    const char* name;
    void (*change)(plat::FileCanonicalize&);
    const char* after;  // null: untouched
  } cases[] = {
      {"lookups only",
       [](plat::FileCanonicalize& f) {
         plat::String v("other");
         EXPECT_TRUE(f.lookup("OLDNAME", v));
         EXPECT_STREQ(v.str(), "1");
         EXPECT_TRUE(f.lookup("Flag", v));
         EXPECT_TRUE(v.isNull()) << "a line without '='";
         EXPECT_FALSE(f.lookup("Missing", v));
       },
       nullptr},
      {"store", [](plat::FileCanonicalize& f) { f.set("NewName", "2"); },
       "Flag\nNewName=2\nOldName=1\n"},
      {"remove in any case", [](plat::FileCanonicalize& f) { f.remove("oldname"); }, "Flag\n"},
      {"remove absent", [](plat::FileCanonicalize& f) { f.remove("Missing"); },
       "Flag\nOldName=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary) << "OldName=1\nFlag\n";
    ino_t before = inode(path);
    {
      plat::FileCanonicalize file(path.c_str());
      file.read();
      c.change(file);
    }
    if (c.after) {
      EXPECT_EQ(readAll(path), c.after);
    } else {
      EXPECT_EQ(inode(path), before);
      EXPECT_EQ(readAll(path), "OldName=1\nFlag\n");
    }
  }
}

TEST(FileCanonicalize, MissingFileRaisesOnRead) {
  zeltest::TempDir dir("filecanon");
  plat::FileCanonicalize file((dir / "missing").c_str());
  EXPECT_THROW(file.read(), plat::Exception);
}

}  // namespace
