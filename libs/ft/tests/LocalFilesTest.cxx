/*
 * Checks how local files are described, opened and listed for sharing, using real files in
 * temporary directories. FileProxyUnixFile is built either from a full path or from a name beneath
 * a ShareRoot, and its open gives the content as a stream. ShareRoot::listTree fills a list of
 * such proxies, and PartialShareEnum picks from a list the entries below one directory down to a
 * given depth. Several tests change a file between building the proxy and opening it, since the
 * two steps have to check the file separately.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "ft/FdInStream.h"
#include "ft/FileProxyUnixFile.h"
#include "ft/PartialShareEnum.h"
#include "ft/ShareRoot.h"
#include "rdr/Exception.h"

namespace ft {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the bytes are written before the
// mode changes and even a 0000 file gets its content. chmod also sets the exact mode, which the
// umask would otherwise reduce.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

// Everything the stream gives from offset until its end.
std::string readAll(FileProxy& f, uint64_t offset = 0) {
  // The loop has no other way out than an exception. EndOfStream with the expected text is the
  // normal end; any other exception passes to the caller, which the share root test relies on.
  auto in = f.open(offset, nullptr, nullptr);
  std::string out;
  try {
    for (;;) {
      in->check(true, 1);
      out.append(in->getPtr(), size_t(in->nUnread()));
      in->skip(in->nUnread());
      in->setCheckpoint();
    }
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.str(), "End of file transfer input stream");
  }
  return out;
}

TEST(FileProxyUnixFile, FillsFlagsAndUnixMode) {
  zeltest::TempDir dir;
  writeFile(dir / "notes.txt", "hello", 0644);
  fs::create_directory(dir / "docs");
  chmod((dir / "docs").c_str(), 0755);
  writeFile(dir / ".profile", "x", 0444);
  symlink("notes.txt", (dir / "link").c_str());
  struct Case {
    const char* name;
    uint32_t flags;
    uint16_t mode;
    uint64_t size;  // UINT64_MAX: whatever the file system says
  };
  // The modes are full st_mode values, file type included: 0x81a4 is octal 100644, a regular file
  // with 0644, 0x41ed is 040755, a directory with 0755, and 0x8124 is 100444.
  const Case cases[] = {
      {"notes.txt", 0, 0x81a4, 5},
      {"docs", 1, 0x41ed, UINT64_MAX},
      {".profile", 6, 0x8124, 1},
      // A link to a regular file is listed as that file.
      {"link", 0, 0x81a4, 5},
  };
  plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same entry is built both ways, and both proxies have to report the same metadata.
    FileProxyUnixFile byPath((dir / c.name).c_str(), c.name);
    FileProxyUnixFile beneath(root, c.name);
    for (FileProxyUnixFile* f : {&byPath, &beneath}) {
      EXPECT_EQ(f->flags, c.flags);
      // The size of a directory depends on the file system, so it is not compared.
      if (c.size != UINT64_MAX) {
        EXPECT_EQ(f->size, c.size);
      }
      uint16_t mode = 0;
      ASSERT_TRUE(f->unixMode(&mode));
      EXPECT_EQ(mode, c.mode);
      ASSERT_EQ(f->attributes.size(), 1u);
      EXPECT_EQ(f->attributes[0]->name(), "UNIX");
      EXPECT_NE(f->modificationTime, 0u);
    }
  }
}

TEST(FileProxyUnixFile, RefusesSpecialFilesWithoutBlocking) {
  zeltest::TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
  for (int beneath = 0; beneath < 2; beneath++) {
    SCOPED_TRACE(beneath);
    try {
      if (beneath)
        FileProxyUnixFile f(root, "fifo");
      else
        FileProxyUnixFile f((dir / "fifo").c_str(), "fifo");
      // Reached only if the constructor returned, as the refusal has to come from there and not
      // from a later open.
      ADD_FAILURE() << "accepted";
    } catch (SpecialFileException& e) {
      EXPECT_STREQ(e.str(), "fifo is a special file");
    }
  }
  try {
    FileProxyUnixFile f("/dev/null", "null");
    ADD_FAILURE() << "accepted";
  } catch (SpecialFileException& e) {
    // The message carries the name given as second argument, not the path /dev/null.
    EXPECT_STREQ(e.str(), "null is a special file");
  }
  // A FIFO put in a listed file's place: opening it must neither wait for a
  // writer nor read from it.
  writeFile(dir / "swap", "abc");
  // Both proxies are built while swap is still a regular file, so the exceptions below can come
  // only from a new check in open.
  FileProxyUnixFile byPath((dir / "swap").c_str(), "swap");
  FileProxyUnixFile beneath(root, "swap");
  unlink((dir / "swap").c_str());
  ASSERT_EQ(mkfifo((dir / "swap").c_str(), 0644), 0);
  EXPECT_THROW(byPath.open(0, nullptr, nullptr), SpecialFileException);
  EXPECT_THROW(beneath.open(0, nullptr, nullptr), SpecialFileException);
}

TEST(FileProxyUnixFile, ReadsContentFromAnOffset) {
  zeltest::TempDir dir;
  std::string big(16371, '\0');
  // As 7 is odd, the pattern repeats only after 256 bytes, so content shifted by a smaller offset
  // does not compare equal.
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The last two differ by a single byte, 16370 against 16371, to test both sides of that size.
  const Case cases[] = {{"empty", ""}, {"one", "1"}, {"fits", big.substr(0, 16370)},
                        {"over", big}};
  plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.bytes);
    FileProxyUnixFile f(root, c.name);
    EXPECT_EQ(f.size, c.bytes.size());
    EXPECT_EQ(readAll(f), c.bytes);
    // substr(1) throws on an empty string, so short contents skip the read from offset 1.
    if (c.bytes.size() > 1) {
      EXPECT_EQ(readAll(f, 1), c.bytes.substr(1));
    }
    // Past the end: the first read is the end of the file.
    EXPECT_EQ(readAll(f, c.bytes.size() + 10), "");
  }
  FileProxyUnixFile f(root, "one");
  // 2^63 is one more than a signed 64-bit file offset can hold, so open has to refuse it instead
  // of passing on a negative offset.
  EXPECT_THROW(f.open(uint64_t(1) << 63, nullptr, nullptr), plat::Exception);
}

TEST(FileProxyUnixFile, FileChangedOrGoneWhileSent) {
  zeltest::TempDir dir;
  writeFile(dir / "shrinks", std::string(100000, 's'));
  writeFile(dir / "gone", "x");
  plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
  FileProxyUnixFile shrinks(root, "shrinks");
  auto in = shrinks.open(0, nullptr, nullptr);
  in->check(true, 1);
  // The size of the first read is taken from the stream, not assumed. Truncating to that length
  // puts the end of the file exactly where the next read starts.
  const int first = in->nUnread();
  in->skip(first);
  in->setCheckpoint();
  // Cut short after the first read: the sender meets the end early.
  truncate((dir / "shrinks").c_str(), first);
  EXPECT_THROW(
      {
        in->check(true, 1);
      },
      rdr::EndOfStream);
  // Removed after listing: opening fails with the system's error.
  FileProxyUnixFile gone(root, "gone");
  unlink((dir / "gone").c_str());
  EXPECT_THROW(gone.open(0, nullptr, nullptr), plat::SystemException);
  // Truncation left this file in place, so it can serve again for the same check with a proxy
  // built from a path.
  FileProxyUnixFile goneByPath((dir / "shrinks").c_str(), "shrinks");
  unlink((dir / "shrinks").c_str());
  EXPECT_THROW(goneByPath.open(0, nullptr, nullptr), plat::SystemException);
}

TEST(FileProxyUnixFile, UnreadableFileFailsToOpen) {
  // Mode 0000 stops an ordinary user but not root, so this direct check works only for other
  // accounts.
  if (geteuid() != 0) {
    zeltest::TempDir dir;
    writeFile(dir / "secret", "s", 0000);
    plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
    FileProxyUnixFile f(root, "secret");
    EXPECT_THROW(f.open(0, nullptr, nullptr), plat::SystemException);
    return;
  }
  // As root, the check runs in a child that takes an unprivileged account.
  zeltest::TempDir dir;
  // Lets the unprivileged account pass through the directory, so that the file's own mode is what
  // refuses the open.
  chmod(dir.path().c_str(), 0755);
  // Listed while readable, then the owner took read access away.
  writeFile(dir / "secret", "s", 0000);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Root and proxy are built before the privileges are dropped; only the open runs as the other
    // account.
    plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
    FileProxyUnixFile f(root, "secret");
    // The group has to change first: after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // Exit codes tell the parent what happened: 0 the file opened, 1 a SystemException as wanted,
    // 2 the account could not be changed, 3 some other exception.
    int code = 3;
    try {
      f.open(0, nullptr, nullptr);
      code = 0;
    } catch (plat::SystemException&) {
      code = 1;
    } catch (...) {
    }
    // Ends the child without running destructors, so its copy of dir does nothing and the
    // directory stays the parent's.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A share root with links that stay inside and links that lead out.
struct EscapeTree {
  // The links up, abs and outdir lead to outside, by a relative path, an absolute path and a
  // directory. The links in, back and subdir end inside share. The root is made last, over the
  // finished tree.
  EscapeTree() {
    fs::create_directories(top / "share/sub");
    fs::create_directories(top / "outside");
    writeFile(top / "outside/secret", "secret");
    writeFile(top / "share/sub/inner.txt", "inner");
    writeFile(top / "share/top.txt", "top");
    symlink("../outside/secret", (top / "share/up").c_str());
    symlink((top / "outside/secret").c_str(), (top / "share/abs").c_str());
    symlink("../outside", (top / "share/outdir").c_str());
    symlink("sub/inner.txt", (top / "share/in").c_str());
    symlink("../top.txt", (top / "share/sub/back").c_str());
    symlink("sub", (top / "share/subdir").c_str());
    root = plat::SharedPtr<ShareRoot>(new ShareRoot((top / "share").c_str()));
  }
  // Declared before root, so the directory outlives the ShareRoot that refers to it.
  zeltest::TempDir top;
  plat::SharedPtr<ShareRoot> root;
};

TEST(ShareRoot, NamesCannotLeaveTheShare) {
  EscapeTree t;
  struct Case {
    const char* name;
    const char* content;  // null: refused as outside the share
  };
  // Two rules are tested: the text of a name is refused for what it contains, even where the file
  // system would resolve it to a file inside, as with sub/../top.txt; and links are judged by
  // where they end, so sub/back is fine and up is not.
  const Case cases[] = {
      {"top.txt", "top"},
      {"sub/inner.txt", "inner"},
      {"in", "inner"},          // a link that stays inside
      {"sub/back", "top"},      // up a level, still inside
      {"subdir/inner.txt", "inner"},
      {"..", nullptr},
      {"../outside/secret", nullptr},
      {"sub/../../outside/secret", nullptr},
      {"sub/../top.txt", nullptr},  // ".." is refused in the text itself
      {"/etc/passwd", nullptr},
      {"", nullptr},
      {"sub//inner.txt", nullptr},
      {"up", nullptr},
      {"abs", nullptr},
      {"outdir/secret", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      FileProxyUnixFile f(t.root, c.name);
      // ASSERT leaves the test here when a name was wrongly accepted, so the null content is not
      // compared below.
      ASSERT_TRUE(c.content) << "accepted";
      EXPECT_EQ(readAll(f), c.content);
    } catch (plat::Exception& e) {
      // A name that should have worked also lands here when it throws, and fails on this line with
      // the exception's text.
      EXPECT_FALSE(c.content) << e.str();
      EXPECT_NE(std::string(e.str()).find("Not inside the share"), std::string::npos) << e.str();
    }
  }
  // Listed while harmless, then replaced by a link out: the open refuses.
  FileProxyUnixFile f(t.root, "top.txt");
  // The proxy was built for the real file, so open has to resolve the name again to notice the
  // link.
  unlink((t.top / "share/top.txt").c_str());
  symlink("../outside/secret", (t.top / "share/top.txt").c_str());
  EXPECT_THROW(f.open(0, nullptr, nullptr), plat::Exception);
}

TEST(ShareRoot, ListTreeLeavesOutWhatLeadsOutside) {
  EscapeTree t;
  std::vector<std::unique_ptr<FileProxy>> files;
  ShareRoot::listTree(t.root, files);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f->name);
  // Level by level, sorted within a directory. The link subdir is listed but not entered, so
  // subdir/inner.txt is absent, as are up, abs and outdir.
  const std::vector<std::string> want = {"in", "sub", "subdir", "top.txt", "sub/back",
                                         "sub/inner.txt"};
  EXPECT_EQ(names, want);
}

std::vector<std::string> listing(const PartialShareEnum::List& files, const char* relName,
                                 int depth, size_t* passed = nullptr) {
  PartialShareEnum e(files, 0, relName, depth);
  std::vector<std::string> out;
  // current() gives null once the entries are used up. Directories get a trailing slash to make
  // their flag visible in the text.
  while (const FileMetadata* m = e.current()) {
    out.push_back(m->name + ((m->flags & FileMetadata::kDirectory) ? "/" : ""));
    e.next();
  }
  if (passed) *passed = e.passed();
  return out;
}

PartialShareEnum::List namedList(const std::vector<std::string>& names) {
  PartialShareEnum::List l;
  for (const auto& n : names) {
    struct Named : FileProxy {
      // All metadata is zero, so even "docs" has no directory flag. In the expected lists a slash
      // therefore marks an entry the enumeration made up itself.
      explicit Named(const std::string& n) : FileProxy(n.c_str(), 0, 0, 0, 0, 0) {}
      std::unique_ptr<rdr::InStream> open(uint64_t, rfb::Connection*, UploadManager*) override {
        return nullptr;
      }
    };
    l.emplace_back(new Named(n));
  }
  return l;
}

TEST(PartialShareEnum, ChoosesEntriesBelowAndFoldsDeeperOnes) {
  const auto docs = namedList({"docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt", "other.txt"});
  const auto deep = namedList({"x/y/z.txt"});
  struct Case {
    const char* what;
    const PartialShareEnum::List& files;
    const char* relName;
    int depth;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"docs to depth 1", docs, "docs", 1, {"docs/a.txt", "docs/sub"}},
      {"trailing slash", docs, "docs/", 1, {"docs/a.txt", "docs/sub"}},
      {"prefix is not a directory", docs, "doc", 0, {}},
      {"everything below docs", docs, "docs", 0, {"docs/a.txt", "docs/sub", "docs/sub/b.txt"}},
      {"whole share", docs, "", 0,
       {"docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt", "other.txt"}},
      {"whole share to depth 1", docs, "", 1, {"docs", "other.txt"}},
      {"synthetic directory", deep, "", 1, {"x/"}},
      {"synthetic at depth 2", deep, "", 2, {"x/y/"}},
      {"deep enough", deep, "x", 2, {"x/y/z.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t passed = 0;
    EXPECT_EQ(listing(c.files, c.relName, c.depth, &passed), c.want);
    // Entries that were filtered out or folded count as passed too: "doc" lists nothing and still
    // passes all five.
    EXPECT_EQ(passed, c.files.size());
  }
}

TEST(PartialShareEnum, LocalTreeToSeveralDepths) {
  zeltest::TempDir dir;
  fs::create_directories(dir / "a/b/c");
  writeFile(dir / "a/zero", "");
  writeFile(dir / "a/b/one", "1");
  writeFile(dir / "a/b/c/fits", std::string(16370, 'f'));
  writeFile(dir / "a/b/c/over", std::string(16371, 'o'));
  fs::create_directories(dir / "many");
  for (int i = 0; i < 1000; i++)
    writeFile(dir / ("many/f" + std::to_string(i)), std::to_string(i));
  plat::SharedPtr<ShareRoot> root(new ShareRoot(dir.path().c_str()));
  PartialShareEnum::List files;
  ShareRoot::listTree(root, files);
  // In order: a and many, the files in many, then the two entries each of a, a/b and a/b/c, 1008
  // in all.
  ASSERT_EQ(files.size(), 2u + 1000u + 2u + 2u + 2u);
  struct Case {
    const char* relName;
    int depth;
    size_t count;
    std::vector<std::string> first;
  };
  // These directories exist on disk, so their slash comes from the listed metadata. For "a" at
  // depth 2, the two files in a/b/c fold into a/b/c/, which leaves four entries.
  const Case cases[] = {
      {"", 1, 2, {"a/", "many/"}},
      {"a", 1, 2, {"a/b/", "a/zero"}},
      {"a", 2, 4, {"a/b/", "a/zero", "a/b/c/", "a/b/one"}},
      {"a", 0, 6, {"a/b/", "a/zero", "a/b/c/", "a/b/one", "a/b/c/fits", "a/b/c/over"}},
      {"a/b/c", 1, 2, {"a/b/c/fits", "a/b/c/over"}},
      {"many", 1, 1000, {"many/f0", "many/f1", "many/f10"}},
      {"", 0, files.size(), {"a/", "many/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.relName) + " " + std::to_string(c.depth));
    const auto got = listing(files, c.relName, c.depth);
    EXPECT_EQ(got.size(), c.count);
    // Keeps the range taken on the next line inside the result when the listing is too short.
    ASSERT_GE(got.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(c.first.size())), c.first);
  }
  for (const auto& f : files) {
    // Proxies from listTree have to open by their relative name, also several directories down.
    if (f->name == "a/b/c/over") {
      EXPECT_EQ(readAll(*f), std::string(16371, 'o'));
    }
    if (f->name == "many/f999") {
      EXPECT_EQ(readAll(*f), "999");
    }
  }
}

}  // namespace
}  // namespace ft
