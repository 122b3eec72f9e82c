#pragma once

// A real server whose viewers use the "FileTransfer" extension over TCP on
// loopback and whose UI program's file window uses the local proxy
// extension over socket pairs, both served by the relaying connection
// manager. The UI peers speak the share protocol in plain frames, written
// from the protocol.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FtTcpFixture.h"
#include "ft/DownloadManager.h"
#include "ft/ProxyConnectionManager.h"
#include "ft/ProxyExtension.h"
#include "ft/ProxyUploadManager.h"
#include "io/FdIo.h"

namespace fttest {

// What a source saw while serving one file.
struct Served {
  Pdu request;  // the ReqFile
  uint64_t sent = 0;
  // Limits granted, the first with the request; and the most any grant
  // let the source send beyond what it had sent.
  std::vector<uint64_t> limits;
  uint64_t mostAhead = 0;
  bool aborted = false;
};

// Serves the next file the peer is asked for from content, in chunks and
// within the limits it is granted, then its end. Stops without the end
// after stopAfter bytes, or with the text as a FileError when one is given.
inline Served serve(ShareViewer& peer, const std::string& content, size_t chunk = 16000,
                    uint64_t stopAfter = kAll, const std::string& failWith = "") {
  Served s;
  s.request = peer.until(4);
  const uint32_t share = s.request.shareId, file = s.request.fileId;
  uint64_t pos = std::min<uint64_t>(s.request.start, content.size());
  const uint64_t end = std::min<uint64_t>(s.request.end, content.size());
  auto grant = [&](uint64_t limit) {
    s.limits.push_back(limit);
    if (limit > pos) s.mostAhead = std::max(s.mostAhead, limit - pos);
    return limit;
  };
  uint64_t limit = grant(s.request.byteLimit);
  for (;;) {
    while (pos < limit && pos < end && s.sent < stopAfter) {
      const uint64_t n = std::min<uint64_t>({chunk, limit - pos, end - pos, stopAfter - s.sent});
      peer.fileData(share, file, content.substr(size_t(pos), size_t(n)));
      pos += n;
      s.sent += n;
    }
    if (s.sent >= stopAfter) {
      if (!failWith.empty()) peer.send(Bytes().u32(7).u32(share).u32(file).str32(failWith));
      return s;
    }
    if (pos == end) {
      peer.fileEof(share, file);
      return s;
    }
    Pdu p = peer.next();
    if (p.type == 5 && p.shareId == share && p.fileId == file) {
      limit = grant(p.byteLimit);
    } else if (p.type == 8 && p.shareId == share && p.fileId == file) {
      s.aborted = true;
      return s;
    } else if (p.type != 0) {
      peer.skipped.push_back(p);
    }
  }
}

// The rest of a download already requested with a window that needs no
// renewal: its bytes, its error text and whether its end came.
// The next PDU of type, among those set aside first.
inline Pdu seenOrNext(ShareViewer& peer, uint32_t type) {
  for (auto it = peer.skipped.begin(); it != peer.skipped.end(); ++it)
    if (it->type == type) {
      Pdu p = *it;
      peer.skipped.erase(it);
      return p;
    }
  return peer.until(type);
}

inline ShareViewer::Download collect(ShareViewer& peer, uint32_t share, uint32_t file) {
  ShareViewer::Download d;
  for (;;) {
    Pdu p = peer.next();
    if (p.shareId != share || p.fileId != file || (p.type != 6 && p.type != 7 && p.type != 10)) {
      if (p.type != 0) peer.skipped.push_back(p);
      continue;
    }
    if (p.type == 7) {
      d.error = p.text;
      continue;
    }
    if (p.type == 6 && p.data.empty()) {
      d.eof = true;
      return d;
    }
    d.pdus++;
    d.data += p.data;
  }
}

// One offered share as its sink sees it: the advertisement and the listing.
struct Offer {
  uint32_t shareId = 0;
  uint32_t flags = 0;
  std::vector<Entry> entries;
};

inline Offer takeOffer(ShareViewer& sink) {
  Pdu ad = sink.until(1);
  if (ad.code != 0) throw ClientError("withdrawal instead of an advertisement");
  Offer o;
  o.shareId = ad.shareId;
  o.flags = ad.flags;
  o.entries = sink.list(ad.shareId, "", 0);
  return o;
}

// A source's whole share: the advertisement, the entries in one PDU each
// run of at most 50, and the end of the listing once the sink asked.
inline void offer(ShareViewer& source, uint32_t shareId, uint32_t flags,
                  const std::vector<Entry>& entries) {
  source.send(Bytes().u32(1).u32(shareId).u8(0).u32(flags));
  Pdu req = source.until(2);
  if (req.shareId != shareId) throw ClientError("ReqShare for another share");
  for (size_t i = 0; i < entries.size(); i += 50)
    source.shareData(shareId,
                     std::vector<Entry>(entries.begin() + long(i),
                                        entries.begin() + long(std::min(i + 50, entries.size()))));
  source.shareData(shareId, {});
}

struct RelayFixture : rfbtest::TestLoop, ft::ConnectionObserver {
  RelayFixture() : TestLoop(std::chrono::seconds(240)), desktop(64, 48), none(&mgr, 1, &sessions) {
    mgr.setSecTypes({1}, {}, {}, {});
    viewerExt.setConnectionManager(&cm);
    proxyExt.setConnectionManager(&cm);
    viewerExt.addConnectionObserver(this);
    server = std::make_unique<svr::SServerRfb>("relay desktop", &desktop, &mgr, nullptr, nullptr);
    server->registerConnObserver(&viewerExt, true);
  }
  ~RelayFixture() override {
    proxyExt.closeAll();
    server.reset();
    viewerExt.removeConnectionObserver(this);
    settle();
    for (int fd : fds)
      ::close(fd);
  }

  // A logged-in viewer with the extension enabled.
  std::unique_ptr<ShareViewer> viewer() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    const int one = 1;
    setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    server->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    fds.push_back(fd);
    auto v = std::make_unique<ShareViewer>(fd, wait());
    v->login();
    const size_t before = viewerConns.size();
    v->enable();
    if (!runUntil([&] { return viewerConns.size() > before; }))
      throw ClientError("the extension was not enabled");
    return v;
  }

  void connectionEnabled(rfb::Connection* conn, bool enabled) override {
    if (enabled) viewerConns.push_back(conn);
  }
  // The server's download manager of the n-th viewer.
  ft::DownloadManager* viewerDownloads(size_t n) {
    return viewerExt.getDownloadManager(viewerConns.at(n));
  }

  // A UI peer on a new proxy connection. With threaded, its waits sleep
  // instead of running the loop, for a peer driven from another thread.
  std::unique_ptr<ShareViewer> ui(bool threaded = false) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) throw std::runtime_error("socketpair");
    proxyExt.accept(io::IoPtr(new io::FdIo(sv[0])));
    fds.push_back(sv[1]);
    RfbTestClient::Wait w = wait();
    if (threaded) {
      auto limit = deadline;
      w = [limit] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::chrono::steady_clock::now() < limit;
      };
    }
    auto u = std::make_unique<ShareViewer>(sv[1], w);
    u->useProxyChannel();
    return u;
  }

  // A viewer and a UI peer.
  struct Ends {
    std::unique_ptr<ShareViewer> viewer;
    std::unique_ptr<ShareViewer> ui;
  };
  Ends ends() {
    Ends e;
    e.viewer = viewer();
    e.ui = ui();
    return e;
  }

  // The share id of the viewers' share the relay holds now; 0 for none.
  uint32_t currentShare() {
    ft::ShareProxy* proxy = viewerExt.getShareProxy();
    const uint32_t id = proxy ? proxy->shareId() : 0;
    if (proxy) proxy->release();
    return id;
  }

  // The offer the relay made for a source's share on ext; 0 for none.
  uint32_t reofferedAs(ft::Extension* ext, ft::DownloadManager* source, uint32_t shareId) {
    ft::proxy::UploadManager* um = cm.uploadManager(ext);
    return um ? um->reofferedAs(source, shareId) : 0;
  }

  TempDir dir;
  Desktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  FileSessions sessions;
  rfbsec::SSecTypeNoneFactory none;
  // Outlives both extensions, which hand their managers back to it.
  ft::proxy::ConnectionManager cm;
  ft::SExtension viewerExt;
  ft::ProxyExtension proxyExt;
  std::unique_ptr<svr::SServerRfb> server;
  rfbtest::LoopbackListener listener;
  std::vector<int> fds;
  // The server's viewer connections, in the order they enabled the
  // extension.
  std::vector<rfb::Connection*> viewerConns;
};

}  // namespace fttest
