// The download of a viewer's printer shares over a real RFB server on
// loopback: each share fetched whole into temporary files and handed over,
// released at the viewer afterwards; shares that are replaced, withdrawn,
// empty, too large or cut short never become printers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "FtTcpFixture.h"
#include "plat/svc/TempFile.h"
#include "print/svr/PrintDownloadMgr.h"

using namespace fttest;

namespace {

struct Downloaded {
  rfb::Connection* conn;
  uint32_t number;
  uint32_t flags;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::vector<std::string> paths;
};

struct Recorder : print::PrintDownloadCallback {
  bool progress(rfb::Connection*, uint64_t received, uint64_t total) override {
    lastProgress = {received, total};
    return goOn;
  }
  void shareDownloaded(rfb::Connection* conn, uint32_t number,
                       const print::PendingShare& share) override {
    Downloaded d{conn, number, share.flags, {}, {}};
    for (const print::PendingFile& f : share.files) {
      d.files.push_back({f.name, readFile(f.file->getPath())});
      d.paths.push_back(f.file->getPath());
    }
    downloaded.push_back(d);
  }
  void shareWithdrawn(rfb::Connection* conn, uint32_t number) override {
    withdrawn.push_back({conn, number});
  }
  bool goOn = true;
  std::pair<uint64_t, uint64_t> lastProgress;
  std::vector<Downloaded> downloaded;
  std::vector<std::pair<rfb::Connection*, uint32_t>> withdrawn;
};

struct PrintManagers : ft::ConnectionManager {
  explicit PrintManagers(ft::Extension* ext) : upload(ext) { ext->setConnectionManager(this); }
  ft::UploadManager* createUploadManager(ft::Extension*, rfb::Connection*) override {
    return &upload;
  }
  ft::DownloadManager* createDownloadManager(ft::Extension* ext, rfb::Connection* conn) override {
    auto* dm = new print::PrintDownloadMgr(ext, conn, &rec);
    downloads[conn] = dm;
    return dm;
  }
  void releaseManagers(ft::UploadManager*, ft::DownloadManager* dm) override {
    for (auto it = downloads.begin(); it != downloads.end(); ++it)
      if (it->second == dm) {
        downloads.erase(it);
        break;
      }
    delete dm;
  }
  ft::UploadManager upload;
  Recorder rec;
  std::map<rfb::Connection*, ft::DownloadManager*> downloads;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// The viewer announces a share and lists it when asked.
void announce(ShareViewer& v, uint32_t id, const Files& files, uint32_t flags = 0x80) {
  v.advertise(id, flags);
  Pdu req = v.until(2);
  ASSERT_EQ(req.shareId, id);
  std::vector<Entry> entries;
  for (const auto& f : files)
    entries.push_back({f.first, f.second.size(), 0});
  v.shareData(id, entries);
  v.shareData(id, {});
}

// Serves the next file request of share id from files; cut: bytes left out
// at the end. Returns the name asked for.
std::string serveNext(ShareViewer& v, uint32_t id, const Files& files, size_t cut = 0) {
  Pdu rf = v.until(4);
  EXPECT_EQ(rf.shareId, id);
  for (const auto& f : files) {
    if (f.first != rf.text) continue;
    EXPECT_EQ(rf.start, 0u);
    EXPECT_EQ(rf.end, f.second.size());
    const std::string bytes = f.second.substr(0, f.second.size() - cut);
    for (size_t at = 0; at < bytes.size(); at += 30000)
      v.fileData(id, rf.fileId, bytes.substr(at, 30000));
    v.fileEof(id, rf.fileId);
    return rf.text;
  }
  ADD_FAILURE() << "request for an unknown file " << rf.text;
  return {};
}

// The ReleaseShare PDU of id.
bool released(ShareViewer& v, uint32_t id) {
  for (;;) {
    Pdu p = v.until(9);
    if (p.shareId == id) return true;
  }
}

const Files kPrinter = {{"Office Printer", "[ZELPrinterInfo]\nVersion=1.0\nPrintFormats=PDF\n"}};

struct PrintFixture : Fixture {
  PrintFixture() : pm(&ext) {}
  // The connections go before their managers.
  ~PrintFixture() {
    server.reset();
    settle();
  }
  PrintManagers pm;
};

TEST(PrintDownload, DownloadsEachFileOfAShareWholeThenReleasesIt) {
  const Files two = {{"first", noise(40000, 1)}, {"second", "tiny"}, {"empty", ""}};
  PrintFixture f;
  auto v = f.connect();
  v->enable();
  announce(*v, 7, two);
  // One file at a time, in the viewer's order.
  EXPECT_EQ(serveNext(*v, 7, two), "first");
  EXPECT_EQ(serveNext(*v, 7, two), "second");
  EXPECT_EQ(serveNext(*v, 7, two), "empty");
  EXPECT_TRUE(released(*v, 7));
  ASSERT_TRUE(f.runUntil([&] { return !f.pm.rec.downloaded.empty(); }));
  const Downloaded& d = f.pm.rec.downloaded[0];
  EXPECT_EQ(d.number, 7u);
  EXPECT_EQ(d.flags, 0x80u);
  EXPECT_EQ(d.files, two);
  EXPECT_EQ(f.pm.rec.lastProgress, std::make_pair(uint64_t(40004), uint64_t(40004)));
  // Handed over, the temporary files are gone.
  for (const std::string& p : d.paths)
    EXPECT_NE(access(p.c_str(), F_OK), 0) << p;
  EXPECT_TRUE(f.pm.rec.withdrawn.empty());
}

TEST(PrintDownload, AnotherAnnouncementWithdrawsTheCurrentShare) {
  PrintFixture f;
  auto v = f.connect();
  v->enable();
  announce(*v, 3, kPrinter);
  serveNext(*v, 3, kPrinter);
  released(*v, 3);
  announce(*v, 4, kPrinter);
  serveNext(*v, 4, kPrinter);
  released(*v, 4);
  ASSERT_TRUE(f.runUntil([&] { return f.pm.rec.downloaded.size() == 2; }));
  ASSERT_EQ(f.pm.rec.withdrawn.size(), 1u);
  EXPECT_EQ(f.pm.rec.withdrawn[0].second, 3u);
  // The viewer goes: its current share is withdrawn with it.
  f.pm.rec.withdrawn.clear();
  v.reset();
  for (int fd : f.fds)
    close(fd);
  f.fds.clear();
  ASSERT_TRUE(f.runUntil([&] { return !f.pm.rec.withdrawn.empty(); }));
  EXPECT_EQ(f.pm.rec.withdrawn[0].second, 4u);
}

// Shares that must not become printers, each followed by a good one that
// must.
TEST(PrintDownload, BadSharesAreDroppedAndLaterSharesStillArrive) {
  struct Case {
    const char* what;
    Files files;
    bool requested;  // the viewer is asked for the file
    size_t cut;
  };
  const Case cases[] = {
      {"no files", {}, false, 0},
      {"larger than a printer's file", {{"huge", std::string(70000, 'x')}}, false, 0},
      {"cut short", {{"short", "0123456789"}}, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrintFixture f;
    auto v = f.connect();
    v->enable();
    announce(*v, 10, c.files);
    if (c.requested) serveNext(*v, 10, c.files, c.cut);
    EXPECT_TRUE(released(*v, 10));
    announce(*v, 11, kPrinter);
    serveNext(*v, 11, kPrinter);
    released(*v, 11);
    ASSERT_TRUE(f.runUntil([&] { return !f.pm.rec.downloaded.empty(); }));
    ASSERT_EQ(f.pm.rec.downloaded.size(), 1u);
    EXPECT_EQ(f.pm.rec.downloaded[0].number, 11u);
  }
}

// A share withdrawn while its file is on the way is not handed over.
TEST(PrintDownload, WithdrawnWhileDownloadingIsNotHandedOver) {
  PrintFixture f;
  auto v = f.connect();
  v->enable();
  announce(*v, 20, kPrinter);
  Pdu rf = v->until(4);
  v->withdraw(20);
  v->fileData(20, rf.fileId, kPrinter[0].second);
  v->fileEof(20, rf.fileId);
  ASSERT_TRUE(f.runUntil([&] { return !f.pm.rec.withdrawn.empty(); }));
  EXPECT_EQ(f.pm.rec.withdrawn[0].second, 20u);
  announce(*v, 21, kPrinter);
  serveNext(*v, 21, kPrinter);
  ASSERT_TRUE(f.runUntil([&] { return !f.pm.rec.downloaded.empty(); }));
  ASSERT_EQ(f.pm.rec.downloaded.size(), 1u);
  EXPECT_EQ(f.pm.rec.downloaded[0].number, 21u);
}

// The temporary file cannot take all the bytes (a full disk, here the file
// size limit): the share fails instead of passing for a whole file.
TEST(PrintDownload, FailedWriteToTheTemporaryFileFailsTheShare) {
  PrintFixture f;
  auto v = f.connect();
  v->enable();
  const Files big = {{"Printer", std::string(20000, 'p')}};
  announce(*v, 30, big);
  Pdu rf = v->until(4);
  {
    struct Limit {
      Limit() {
        old = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit l = saved;
        l.rlim_cur = 5000;
        setrlimit(RLIMIT_FSIZE, &l);
      }
      ~Limit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old);
      }
      rlimit saved;
      sighandler_t old;
    } limit;
    v->fileData(30, rf.fileId, big[0].second);
    v->fileEof(30, rf.fileId);
    ASSERT_TRUE(f.runUntil([&] {
      return static_cast<print::PrintDownloadMgr*>(f.pm.downloads.begin()->second)
                 ->pendingCount() == 0;
    }));
  }
  EXPECT_TRUE(released(*v, 30));
  EXPECT_TRUE(f.pm.rec.downloaded.empty());
}

}  // namespace
