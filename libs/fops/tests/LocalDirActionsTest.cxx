#include "fops/LocalDirActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Skip.h"
#include "TempTree.h"
#include "fops/ErrorPair.h"
#include "fops/Metadata.h"

namespace {

using fopstest::TempTree;

// Every result as it would go to the viewer.
struct Results : fops::DirActions::Callback {
  void GetRootResult(const fops::DirEntry& e) override { root = e; }
  void DirScanResult(const fops::DirEntries& e, const plat::Exception& err) override {
    entries = e;
    set(err);
  }
  void CreateFolderResult(const char* p, const plat::Exception& err) override {
    path = p;
    set(err);
  }
  void DeleteFileOrFolderResult(const char* p, const plat::Exception& err) override {
    path = p;
    set(err);
  }
  void RenameFileOrFolderResult(const char* f, const char* to,
                                const plat::Exception& err) override {
    path = std::string(f) + " -> " + to;
    set(err);
  }
  void set(const plat::Exception& err) {
    ++answers;
    text = err.message();
    type = err.type();
  }

  int answers = 0;
  fops::DirEntry root;
  fops::DirEntries entries;
  std::string path, text, type;
};

std::vector<std::string> names(const fops::DirEntries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.name.str());
  return out;
}

class LocalDirActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("share");
    t.dir("outside");
    t.file("outside/secret", "secret");
    t.link(t.path("outside"), "share/out");
    root.reset(new fops::LocalFsRoot(t.path("share").c_str()));
    actions.reset(new fops::LocalDirActions(&results, root.get(), "myhost", true));
  }

  TempTree t;
  Results results;
  std::unique_ptr<fops::LocalFsRoot> root;
  std::unique_ptr<fops::LocalDirActions> actions;
};

TEST_F(LocalDirActionsTest, TheRootIsNamedAfterTheHost) {
  actions->getRoot();
  EXPECT_STREQ(results.root.name.str(), "myhost");
  EXPECT_TRUE(results.root.isDirectory());
  t.dir("share/sub");
  actions->getRoot();
  EXPECT_EQ(results.root.flags & fops::DirEntry::kHasSubdirs,
            uint32_t(fops::DirEntry::kHasSubdirs));
}

TEST_F(LocalDirActionsTest, ScansAreSortedFoldersFirstInNaturalOrder) {
  for (const char* f : {"file10", "file2", "b.txt", "A.txt"})
    t.file(std::string("share/") + f, "");
  for (const char* d : {"dir10", "dir9", "z"})
    t.dir(std::string("share/") + d);
  actions->dirScan("", true, true);
  EXPECT_EQ(results.type, "");
  EXPECT_EQ(names(results.entries),
            (std::vector<std::string>{"dir9", "dir10", "z", "A.txt", "b.txt", "file2", "file10"}));
  actions->dirScan("", false, true);
  EXPECT_EQ(names(results.entries),
            (std::vector<std::string>{"A.txt", "b.txt", "file2", "file10"}));
}

TEST_F(LocalDirActionsTest, ScanFailuresAreTypedForTheViewer) {
  t.file("share/f", "");
  const struct {
    const char* path;
    const char* type;
    const char* textStart;
  } cases[] = {
      {"missing", "NotFound", "opendir("},
      {"f", "NotFound", "opendir("},
      {"out", "BadPath", "Path is not absolute or not within root dir"},
      {"out/x", "BadPath", "Path is not absolute or not within root dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    plattest::LogCapture log({"LocalDirActions"});
    actions->dirScan(c.path, true, true);
    EXPECT_TRUE(results.entries.empty());
    EXPECT_EQ(results.type, c.type);
    EXPECT_EQ(results.text.rfind(c.textStart, 0), 0u) << results.text;
    EXPECT_TRUE(log.contains(std::string("Error reading directory '") + c.path + "'")) << log.all();
  }
}

TEST_F(LocalDirActionsTest, AFolderWithoutReadPermissionIsAccessDenied) {
  t.dir("share/locked", 0300);
  t.chownAll(65534, 65534);
  if (!fopstest::runAsNobody([&] {
        actions->dirScan("locked", true, true);
        EXPECT_EQ(results.type, "AccessDenied");
        EXPECT_TRUE(results.entries.empty());
      }))
    ZEL_SKIP_MISSING() << "needs root to run as uid 65534";
}

TEST_F(LocalDirActionsTest, NewFoldersArePrivateAndNeverReuseAName) {
  const mode_t mask = fops::fileCreationMask();
  const struct {
    const char* parent;
    const char* name;
    const char* made;
  } cases[] = {
      {"", "New", "New"},         {"", "New", "New(1)"},
      {"", "New", "New(2)"},      {"a/b", "c", "a/b/c"},  // missing parents made too
      {"a//b", "c", "a//b/c(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    actions->createFolder(c.parent, c.name);
    EXPECT_EQ(results.type, "");
    EXPECT_EQ(results.text, "");
    EXPECT_EQ(results.path, c.made);
    EXPECT_TRUE(S_ISDIR(t.mode(std::string("share/") + c.made)));
    EXPECT_EQ(t.mode(std::string("share/") + c.made) & 07777, 0700 & ~mask);
  }
  // A dangling link holds its name as well.
  t.link("nowhere", "share/L");
  actions->createFolder("", "L");
  EXPECT_EQ(results.path, "L(1)");
}

TEST_F(LocalDirActionsTest, NewFolderFailuresNameTheJoinedPath) {
  actions->createFolder("out", "x");
  EXPECT_EQ(results.path, "out/x");
  EXPECT_EQ(results.type, "BadPath");
  EXPECT_FALSE(t.exists("outside/x"));
  t.file("share/f", "");
  actions->createFolder("f", "x");
  EXPECT_EQ(results.path, "f/x");
  EXPECT_EQ(results.type.rfind("System-", 0), 0u) << results.type;
}

TEST_F(LocalDirActionsTest, DeleteRemovesLinksNeverWhatTheyPointTo) {
  t.dir("share/tree");
  t.dir("share/tree/sub");
  t.file("share/tree/sub/f", "x");
  t.link(t.path("outside"), "share/tree/sub/outlink");
  t.link("../../tree", "share/tree/sub/loop");
  t.dir("share/keep");
  t.file("share/keep/k", "k");
  t.link("keep", "share/keeplink");
  t.file("share/file", "x");
  const struct {
    const char* path;
    std::vector<const char*> gone;
  } cases[] = {
      {"keeplink", {"share/keeplink"}},
      {"tree", {"share/tree"}},
      {"file", {"share/file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    actions->deleteFileOrFolder(c.path);
    EXPECT_EQ(results.text, "");
    EXPECT_EQ(results.path, c.path);
    for (const char* g : c.gone)
      EXPECT_FALSE(t.exists(g)) << g;
  }
  EXPECT_EQ(t.read("share/keep/k"), "k");
  EXPECT_EQ(t.read("outside/secret"), "secret");
}

TEST_F(LocalDirActionsTest, DeleteFailuresAreAnswered) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"missing", "System-2"},
      {"out/secret", "BadPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    plattest::LogCapture log({"LocalDirActions"});
    actions->deleteFileOrFolder(c.path);
    EXPECT_EQ(results.type, c.type);
    EXPECT_TRUE(log.contains(std::string("Failed to delete ") + c.path + " - ")) << log.all();
  }
  EXPECT_EQ(t.read("outside/secret"), "secret");
}

TEST_F(LocalDirActionsTest, DeleteOfWhatTheUserMayNotRemoveFails) {
  t.dir("share/ro");
  t.file("share/ro/f", "x");
  t.dir("share/tree");
  t.dir("share/tree/ro");
  t.file("share/tree/ro/f", "x");
  t.file("share/tree/other", "x");
  t.chownAll(65534, 65534);
  chmod(t.path("share/ro").c_str(), 0555);
  chmod(t.path("share/tree/ro").c_str(), 0555);
  if (!fopstest::runAsNobody([&] {
        actions->deleteFileOrFolder("ro/f");
        EXPECT_EQ(results.type, "System-13");
        actions->deleteFileOrFolder("tree");
        EXPECT_EQ(results.text.rfind("rmDir(" + t.path("share/tree") + ")", 0), 0u) << results.text;
      }))
    ZEL_SKIP_MISSING() << "needs root to run as uid 65534";
  EXPECT_TRUE(t.exists("share/ro/f"));
  EXPECT_TRUE(t.exists("share/tree/ro/f"));
  EXPECT_FALSE(t.exists("share/tree/other"));  // what could go, went
}

TEST_F(LocalDirActionsTest, RenameMovesInOneStepAndReplacesNothing) {
  t.file("share/a", "a");
  t.file("share/b", "b");
  t.dir("share/d");
  actions->renameFileOrFolder("a", "d/a2");
  EXPECT_EQ(results.text, "");
  EXPECT_EQ(t.read("share/d/a2"), "a");
  EXPECT_FALSE(t.exists("share/a"));
  const struct {
    const char* from;
    const char* to;
    const char* type;
  } cases[] = {
      {"b", "d/a2", "System-17"},  // an existing name is kept
      {"missing", "x", "System-2"},
      {"b", "out/b", "BadPath"},
      {"out/secret", "stolen", "BadPath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    actions->renameFileOrFolder(c.from, c.to);
    EXPECT_EQ(results.type, c.type);
    EXPECT_EQ(results.path, std::string(c.from) + " -> " + c.to);
  }
  EXPECT_EQ(t.read("share/d/a2"), "a");
  EXPECT_EQ(t.read("share/b"), "b");
  EXPECT_EQ(t.read("outside/secret"), "secret");
  EXPECT_FALSE(t.exists("outside/b"));
  EXPECT_FALSE(t.exists("share/stolen"));
}

}  // namespace
