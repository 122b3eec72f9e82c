#pragma once

// A real RFB server over TCP on loopback with the "Printing" extension and
// viewers that speak the share protocol on it; sessions of the None type
// with the permissions the test gives.

#include <memory>
#include <string>
#include <vector>

#include "FtTcpFixture.h"
#include "print/svr/SPrintExtension.h"

namespace printtest {

using namespace fttest;

using Files = std::vector<std::pair<std::string, std::string>>;

struct PrintServer : rfbtest::TestLoop {
  explicit PrintServer(const char* perms = "dr")
      : TestLoop(std::chrono::seconds(120)), desktop(64, 48), none(&mgr, 1, &sessions) {
    sessions.perms = perms;
    mgr.setSecTypes({1}, {}, {}, {});
    server = std::make_unique<svr::SServerRfb>("print desktop", &desktop, &mgr, nullptr, nullptr);
    server->registerConnObserver(&ext, true);
  }
  ~PrintServer() { stop(); }
  // The connections go before whatever manages them.
  void stop() {
    if (!server) return;
    server.reset();
    settle();
    for (int fd : fds)
      close(fd);
    fds.clear();
  }
  std::unique_ptr<ShareViewer> connect(int* fdOut = nullptr) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    const int one = 1;
    setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    server->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    fds.push_back(fd);
    if (fdOut) *fdOut = fd;
    auto v = std::make_unique<ShareViewer>(fd, wait());
    v->ext = "Printing";
    v->login();
    v->enable();
    return v;
  }
  void leave(std::unique_ptr<ShareViewer>& v, int fd) {
    v.reset();
    std::erase(fds, fd);
    close(fd);
  }

  Desktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  FileSessions sessions;
  rfbsec::SSecTypeNoneFactory none;
  print::SPrintExtension ext;
  std::unique_ptr<svr::SServerRfb> server;
  rfbtest::LoopbackListener listener;
  std::vector<int> fds;
};

// The viewer announces a share and lists it when asked.
inline void announce(ShareViewer& v, uint32_t id, const Files& files, uint32_t flags = 0x80) {
  v.advertise(id, flags);
  Pdu req = v.until(2);
  if (req.shareId != id) throw ClientError("ReqShare of another share");
  std::vector<Entry> entries;
  for (const auto& f : files)
    entries.push_back({f.first, f.second.size(), 0});
  v.shareData(id, entries);
  v.shareData(id, {});
}

// Serves every file request of the share until all its files went.
inline void serveAll(ShareViewer& v, uint32_t id, const Files& files) {
  for (size_t i = 0; i < files.size(); i++) {
    Pdu rf = v.until(4);
    for (const auto& f : files) {
      if (f.first != rf.text) continue;
      for (size_t at = 0; at < f.second.size(); at += 30000)
        v.fileData(id, rf.fileId, f.second.substr(at, 30000));
      v.fileEof(id, rf.fileId);
    }
  }
}

// A printer the viewer shares, downloaded whole.
inline void sharePrinter(ShareViewer& v, uint32_t id, const Files& files) {
  announce(v, id, files);
  serveAll(v, id, files);
}

// A printer-information file.
inline std::string printerIni(const std::string& formats, int paperSize, bool makeDefault,
                              const std::string& version = "1.0") {
  return "[General]\nVersion=" + version + "\nPrintFormats=" + formats +
         "\nPaperSize=" + std::to_string(paperSize) + "\nMakeDefault=" + (makeDefault ? "1" : "0") +
         "\n[ZELPrinterInfo]\nRealPrinterName=Office\nDriver=PDF\n\nTrailing=ignored\n";
}

// A print-job share as the viewer takes it: the listing, then every file.
struct JobShare {
  uint32_t id = 0;
  uint32_t flags = 0;
  std::vector<Entry> entries;
  std::vector<std::string> bytes;
};

inline JobShare takeJob(ShareViewer& v) {
  JobShare j;
  for (;;) {
    Pdu ad = v.until(1);
    if (ad.code != 0) continue;
    j.id = ad.shareId;
    j.flags = ad.flags;
    break;
  }
  j.entries = v.list(j.id, "", 0);
  for (size_t i = 0; i < j.entries.size(); i++)
    j.bytes.push_back(v.fetch(j.entries[i].name, j.id, uint32_t(i + 1), false).data);
  return j;
}

}  // namespace printtest
