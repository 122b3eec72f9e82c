#include "fops/LocalFileServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FopsTestPeer.h"
#include "ScopedEnv.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempTree.h"
#include "fops/LocalFsRoot.h"
#include "os/HostName.h"
#include "plat/DirEnum.h"

namespace {

using fopstest::TempTree;
using fopstest::TestViewer;

// What the program around the server would hear.
struct ServerEvents : fops::LocalFileServer::Callback {
  void progress(const fops::TransferId&, uint64_t, uint64_t) override {}
  void finished(const fops::TransferInfo& info, int status, const plat::Exception& error) override {
    finishes.push_back({info, status, error.message()});
  }
  void sessionActive(bool active) override { sessions.push_back(active); }
  void transferComplete(const fops::TransferInfo& info) override { completes.push_back(info); }

  struct Finish {
    fops::TransferInfo info;
    int status;
    std::string error;
  };
  std::vector<Finish> finishes;
  std::vector<bool> sessions;
  std::vector<fops::TransferInfo> completes;
};

// The local file server behind a real channel, and a viewer's engine at
// the other end of a socket pair.
class ServerPair {
 public:
  explicit ServerPair(const std::string& rootDir) : fopsDir("FopsDir", rootDir.c_str()) {
    EXPECT_TRUE(fopsDir.ok());
    server.reset(new fops::LocalFileServer(&helperWriter, &events));
    helperReader.reset(new fopstest::EngineReader(&server->engine()));
    int fds[2];
    os::makeSocketPair(fds);
    helperReader->setIpc(&helperIpc);
    viewerReader.setIpc(&viewerIpc);
    helperIpc.addReader("fops", helperReader.get());
    viewerIpc.addReader("fops", &viewerReader);
    helperIpc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    viewerIpc.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  }
  ~ServerPair() {
    helperIpc.removeReader(helperReader.get());
    helperReader.reset();
    server.reset();
  }

  bool runUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return fopstest::runUntil(mgr, done, limitMs);
  }
  // The next message of type after the ones already there.
  const TestViewer::Msg* next(const std::string& type) {
    int before = viewer.count(type);
    if (!runUntil([&] { return viewer.count(type) > before; })) return nullptr;
    return viewer.last(type);
  }
  void settle() {
    for (int i = 0; i < 20; i++)
      mgr.processEvents(5);
  }
  void init() {
    viewer.clientInit(4);
    next("ServerInit");
  }

  zeltest::ScopedParam fopsDir;
  io::FdSelectManager mgr{true};
  fopstest::ChannelOwner helperOwner, viewerOwner;
  io::MsgIpc helperIpc{&helperOwner, "filetransfer"};
  io::MsgIpc viewerIpc{&viewerOwner, "viewer"};
  fopstest::ChannelWriter helperWriter{&helperIpc};
  fopstest::ChannelWriter viewerWriter{&viewerIpc};
  ServerEvents events;
  std::unique_ptr<fops::LocalFileServer> server;
  std::unique_ptr<fopstest::EngineReader> helperReader;
  TestViewer viewer{&viewerWriter};
  fopstest::EngineReader viewerReader{&viewer};
};

fops::DirEntry uploadEntry(const char* name, uint64_t size, int mode = 0644) {
  fops::DirEntry e;
  e.name = plat::String(name);
  e.size = size;
  e.setUnixMode(0100000 | mode);
  return e;
}

std::vector<std::string> sortedNames(const fops::DirEntries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    out.push_back(e.name.str());
  std::sort(out.begin(), out.end());
  return out;
}

// Uploads bytes as name into destDir and waits for the helper to finish it.
void upload(ServerPair& p, fops::TransferId id, const char* name, const std::string& bytes,
            const char* destDir = "") {
  size_t before = p.events.finishes.size();
  p.viewer.sender.addFile(id, name, bytes.size(),
                          std::make_unique<fopstest::WindowInStream>(bytes, 16800));
  p.viewer.uploadFile(id, uploadEntry(name, bytes.size()), destDir);
  p.runUntil([&] { return p.events.finishes.size() > before; });
}

TEST(LocalFileServer, SessionOffersTheHomeAndDesktopBelowTheRoot) {
  TempTree t;
  t.dir("home");
  t.dir("home/u");
  t.dir("home/u/Desktop");
  t.dir("elsewhere");
  const struct {
    const char* root;  // relative to the tree; null: "/"
    const char* home;  // relative to the tree
    bool fsRoot;
    std::string homeRel, desktopRel;
  } cases[] = {
      {"", "home/u", false, "home/u", "home/u/Desktop"},
      {"home", "home/u", false, "u", "u/Desktop"},
      {"elsewhere", "home/u", false, "", ""},
      {nullptr, "home/u", true, t.path("home/u").substr(1), t.path("home/u/Desktop").substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root ? c.root : "/");
    zeltest::ScopedEnv home("HOME", t.path(c.home).c_str());
    ServerPair p(c.root ? t.path(c.root) : "/");
    p.init();
    const TestViewer::Msg* m = p.viewer.last("ServerInit");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->version, 4);
    EXPECT_EQ(m->separator, '/');
    EXPECT_EQ(m->rootIsFsRoot, c.fsRoot ? 1 : 0);
    EXPECT_EQ(m->host, os::getHostName().str());
    EXPECT_EQ(m->home, c.homeRel);
    EXPECT_EQ(m->desktop, c.desktopRel);
    EXPECT_EQ(p.events.sessions, std::vector<bool>{true});
    p.viewer.bare("ClientClose");
    p.runUntil([&] { return p.events.sessions.size() == 2; });
    EXPECT_EQ(p.events.sessions, (std::vector<bool>{true, false}));
  }
}

TEST(LocalFileServer, TheRootEntryCarriesTheHostName) {
  TempTree t;
  ServerPair p(t.base());
  p.init();
  p.viewer.bare("GetRoot");
  const TestViewer::Msg* m = p.next("GetRootResult");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->entry.name.str()), os::getHostName().str());
  EXPECT_TRUE(m->entry.isDirectory());
}

TEST(LocalFileServer, UploadsAreStoredWholeUnderAFreeName) {
  TempTree t;
  ServerPair p(t.base());
  p.init();
  const std::string bytes = fopstest::pattern(3000000, 7);
  const char* const expected[] = {"a.txt", "a(1).txt", "a(2).txt"};
  for (unsigned i = 0; i < 3; i++) {
    SCOPED_TRACE(expected[i]);
    upload(p, fops::TransferId(i + 1, 0), "a.txt", bytes);
    ASSERT_EQ(p.events.finishes.size(), i + 1);
    const auto& f = p.events.finishes.back();
    EXPECT_EQ(f.status, 0) << f.error;
    EXPECT_EQ(f.info.toDevice, 1);
    EXPECT_EQ(std::string(f.info.path.str()), t.path(expected[i]));
    EXPECT_EQ(f.info.size, bytes.size());
    EXPECT_TRUE(t.read(expected[i]) == bytes);
  }
  p.settle();
  EXPECT_FALSE(t.exists("a.txt.tmp"));
  EXPECT_EQ(p.viewer.receiverTap.cancels.size(), 0u);
}

TEST(LocalFileServer, AnEmptyUploadCompletesWithoutARequest) {
  TempTree t;
  ServerPair p(t.base());
  p.init();
  p.viewer.uploadFile(fops::TransferId(5, 5), uploadEntry("empty", 0), "");
  p.runUntil([&] { return p.viewer.senderTap.completes == 1; });
  EXPECT_TRUE(p.viewer.senderTap.upTos.empty());
  EXPECT_TRUE(t.exists("empty"));
  EXPECT_EQ(t.read("empty"), "");
}

TEST(LocalFileServer, AnUploadCancelledOrCutOffLeavesNoFile) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled by the viewer" : "helper ends mid-upload");
    TempTree t;
    {
      ServerPair p(t.base());
      p.init();
      // The viewer announces a large file and sends a first piece by hand
      // (its own sender knows nothing of the id and ignores the request).
      fops::TransferId id(9, 1);
      std::string bytes = fopstest::pattern(100000, 3);
      p.viewer.uploadFile(id, uploadEntry("big.bin", 3000000), "");
      p.runUntil([&] { return !p.viewer.senderTap.upTos.empty(); });
      p.viewer.DataChunk(id, 0, uint32_t(bytes.size()), bytes.data());
      p.settle();
      EXPECT_TRUE(p.events.finishes.empty());
      EXPECT_TRUE(t.exists("big.bin.tmp"));
      EXPECT_FALSE(t.exists("big.bin"));
      if (cancel) {
        p.viewer.CancelBySender(id, fops::ErrorPair("stopped", ""));
        p.runUntil([&] { return !p.events.finishes.empty(); });
        EXPECT_EQ(p.events.finishes.back().status, 2);
      }
    }
    EXPECT_FALSE(t.exists("big.bin.tmp"));
    EXPECT_FALSE(t.exists("big.bin"));
  }
}

TEST(LocalFileServer, UploadsThatCannotBeStoredAreRefusedBeforeAnyData) {
  TempTree t;
  t.dir("outside");
  t.dir("share");
  t.link(t.path("outside"), "share/out");
  t.dir("share/ro", 0555);
  t.chownAll(65534, 65534);
  const struct {
    const char* destDir;
    const char* type;
  } cases[] = {
      {"missing", "System-2"},
      {"out", "BadPath"},
      {"ro", "System-13"},
  };
  if (!fopstest::runAsNobody([&] {
        ServerPair p(t.path("share"));
        p.init();
        for (const auto& c : cases) {
          SCOPED_TRACE(c.destDir);
          size_t before = p.viewer.senderTap.cancels.size();
          p.viewer.uploadFile(fops::TransferId(1, 2), uploadEntry("a.txt", 10), c.destDir);
          p.runUntil([&] { return p.viewer.senderTap.cancels.size() > before; });
          EXPECT_EQ(p.viewer.senderTap.cancels.back().second, c.type)
              << p.viewer.senderTap.cancels.back().first;
        }
        EXPECT_TRUE(p.viewer.senderTap.upTos.empty());
      }))
    ZEL_SKIP_MISSING() << "needs root to run as uid 65534";
  EXPECT_FALSE(t.exists("outside/a.txt.tmp"));
  EXPECT_FALSE(t.exists("share/ro/a.txt.tmp"));
}

TEST(LocalFileServer, UploadedFoldersTakeTheirPrivacyFromTheEntry) {
  TempTree t;
  ServerPair p(t.base());
  p.init();
  const mode_t mask = fops::fileCreationMask();
  const struct {
    const char* destDir;
    int mode;
    const char* result;
    mode_t made;
  } cases[] = {
      {"", 0755, "New", 0777},
      {"", 0700, "New(1)", 0700},
      {"New", 0750, "New/in", 0777},
      {"x/y", 0600, "x/y/in", 0700},  // missing parents made as well
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    fops::DirEntry e;
    e.name = plat::String(strrchr(c.result, '/') ? strrchr(c.result, '/') + 1 : "New");
    if (!strchr(c.result, '/')) e.name = plat::String("New");
    e.flags = fops::DirEntry::kDirectory;
    e.size = 4242;
    e.setUnixMode(040000 | c.mode);
    size_t before = p.events.completes.size();
    p.viewer.uploadFolder(fops::TransferId(3, 3), e, c.destDir);
    const TestViewer::Msg* m = p.next("UploadFolderResult");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->hasError()) << m->errorText;
    EXPECT_EQ(m->resultPath, c.result);
    EXPECT_EQ(t.mode(c.result) & 07777, c.made & ~mask);
    ASSERT_EQ(p.events.completes.size(), before + 1);
    EXPECT_EQ(std::string(p.events.completes.back().path.str()), t.path(c.result));
    EXPECT_EQ(p.events.completes.back().toDevice, 1);
    EXPECT_EQ(p.events.completes.back().size, 4242u);
  }
}

TEST(LocalFileServer, DownloadsSendTheFileAsItIs) {
  TempTree t, viewerSide;
  const std::string bytes = fopstest::pattern(2500000, 11);
  t.file("d.bin", bytes);
  ServerPair p(t.base());
  p.init();
  fops::TransferId id(4, 0);
  p.viewer.pathRequest("DownloadFile", id, "d.bin");
  const TestViewer::Msg* m = p.next("DownloadFileResult");
  ASSERT_NE(m, nullptr);
  ASSERT_FALSE(m->hasError()) << m->errorText;
  EXPECT_EQ(m->entry.size, bytes.size());
  EXPECT_STREQ(m->entry.name.str(), "d.bin");
  p.viewer.receiver.addFile(
      id, std::make_unique<fopstest::TempFileWriter>(m->entry, viewerSide.base()));
  p.runUntil([&] { return !p.events.finishes.empty(); });
  const auto& f = p.events.finishes.back();
  EXPECT_EQ(f.status, 0) << f.error;
  EXPECT_EQ(f.info.toDevice, 0);
  EXPECT_EQ(std::string(f.info.path.str()), t.path("d.bin"));
  EXPECT_TRUE(viewerSide.read("d.bin") == bytes);
}

TEST(LocalFileServer, DownloadRefusalsCarryTheirEntryAndError) {
  TempTree t;
  t.dir("share");
  t.dir("share/dir");
  t.fifo("share/pipe");
  t.dir("outside");
  t.file("outside/secret", "secret");
  t.link(t.path("outside/secret"), "share/out");
  ServerPair p(t.path("share"));
  p.init();
  const struct {
    const char* path;
    const char* text;  // part of the error text
    const char* type;
    const char* entryName;
  } cases[] = {
      {"dir", "Path is a directory", "", "dir"},
      {"pipe", "/share/pipe is a special file", "", nullptr},  // would block a plain open
      {"out", "Path is not absolute or not within root dir", "BadPath", nullptr},
      {"missing", "stat(", "System-2", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    p.viewer.pathRequest("DownloadFile", fops::TransferId(6, 6), c.path);
    const TestViewer::Msg* m = p.next("DownloadFileResult");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->hasError());
    EXPECT_NE(m->errorText.find(c.text), std::string::npos) << m->errorText;
    EXPECT_EQ(m->errorType, c.type);
    if (c.entryName) {
      EXPECT_STREQ(m->entry.name.str(), c.entryName);
      EXPECT_TRUE(m->entry.isDirectory());
    }
  }
}

TEST(LocalFileServer, FolderDownloadsAreOfferedWithTheirTotal) {
  TempTree t;
  t.dir("f");
  t.file("f/a", "12345");
  t.dir("f/sub");
  t.file("f/sub/b", "123");
  t.file("plain", "x");
  ServerPair p(t.base());
  p.init();
  p.viewer.pathRequest("DownloadFolder", fops::TransferId(8, 0), "f");
  const TestViewer::Msg* m = p.next("DownloadFolderResult");
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->hasError()) << m->errorText;
  EXPECT_EQ(m->entry.size, 8u);
  ASSERT_EQ(p.events.completes.size(), 1u);
  EXPECT_EQ(p.events.completes[0].toDevice, 0);
  EXPECT_EQ(std::string(p.events.completes[0].path.str()), t.path("f"));
  EXPECT_EQ(p.events.completes[0].size, 8u);

  p.viewer.pathRequest("DownloadFolder", fops::TransferId(8, 1), "plain");
  m = p.next("DownloadFolderResult");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->errorText, "Path is not a directory");
  EXPECT_EQ(p.events.completes.size(), 1u);

  p.viewer.pathRequest("ReqEntries", fops::TransferId(8, 0), "f");
  m = p.next("ReqEntriesResult");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(sortedNames(m->entries), (std::vector<std::string>{"a", "sub"}));
  // In the directory's own order, not sorted.
  std::vector<std::string> order;
  os::DirEnum dir(t.path("f").c_str());
  while (const char* n = dir.next())
    order.push_back(n);
  std::vector<std::string> got;
  for (const auto& e : m->entries)
    got.push_back(e.name.str());
  EXPECT_EQ(got, order);
  p.viewer.pathRequest("ReqEntries", fops::TransferId(8, 0), "missing");
  m = p.next("ReqEntriesResult");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->entries.empty());
  EXPECT_EQ(m->errorType, "System-2");
}

TEST(LocalFileServer, AFileTheUserMayNotReadIsRefusedAndTheSessionGoesOn) {
  TempTree t;
  t.file("private", "x", 0600);
  t.file("public", "y", 0644);
  t.chownAll(0, 0);
  if (!fopstest::runAsNobody([&] {
        ServerPair p(t.base());
        p.init();
        p.viewer.pathRequest("DownloadFile", fops::TransferId(1, 1), "private");
        const TestViewer::Msg* m = p.next("DownloadFileResult");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->errorType, "System-13");
        EXPECT_EQ(m->errorText, "fileOpenFd(" + t.path("private") + "): Permission denied (13)");
        p.viewer.dirScan("");
        m = p.next("DirScanResult");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(sortedNames(m->entries), (std::vector<std::string>{"private", "public"}));
      }))
    ZEL_SKIP_MISSING() << "needs root to run as uid 65534";
}

}  // namespace
