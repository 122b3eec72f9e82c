#pragma once

// A real RFB server over TCP on loopback with the "FileTransfer" extension
// attached, and a viewer that speaks the share protocol itself (written from
// the protocol, not with the server's reader and writer); for the tests and
// the benchmark of file transfer.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "TestLoop.h"
#include "agent/UpdateScheduler.h"
#include "ft/DownloadManager.h"
#include "ft/Extension.h"
#include "ft/FileProxy.h"
#include "ft/SExtension.h"
#include "ft/ShareRoot.h"
#include "ft/UploadManager.h"
#include "io/FdIo.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "svr/SServerRfb.h"

namespace fttest {

using rfbtest::Bytes;
using rfbtest::ClientError;
using rfbtest::MsgFields;
using rfbtest::RfbTestClient;

inline constexpr uint64_t kAll = ~uint64_t(0);

inline uint64_t fnv(const std::string& s, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

inline std::string readFile(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  std::fclose(f);
  return out;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Bytes that deflate cannot shrink.
inline std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    s[i] = char(seed >> 24);
  }
  return s;
}

// A folder of its own under the temporary folder, removed afterwards.
struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/zel-ft-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// Sessions of the None type that may transfer files.
struct FileSessions : kxauth::SSessionNoneFactory {
  kxauth::SSession* create(const char*) override {
    auto* s = new kxauth::SSessionWithPerms();
    s->permissions = kxauth::Permissions(perms.c_str());
    return s;
  }
  std::string perms = "dt";
};

// What the server's consumer of one download saw.
struct Sink : ft::DownloadManager::Stream {
  uint64_t byteLimit() override { return fixedLimit ? fixedLimit : start + received + window; }
  void dataReady(const uint8_t* bytes, int length) override {
    if (cancelAfter && data.size() + size_t(length) > cancelAfter)
      throw CancelledException("cancelled by test");
    data.append(reinterpret_cast<const char*>(bytes), size_t(length));
  }
  void close(const char* text) override {
    closed++;
    closeText = text;
  }
  uint64_t window = 1 << 20;
  uint64_t fixedLimit = 0;
  size_t cancelAfter = 0;
  std::string data;
  int closed = 0;
  std::string closeText;
};

// The extension's managers for the test: one upload manager over the
// share folder for every connection, a download manager per connection.
struct Managers : ft::ConnectionManager, ft::ConnectionObserver {
  explicit Managers(ft::Extension* ext) : upload(ext), ext_(ext) {
    ext->setConnectionManager(this);
    ext->addConnectionObserver(this);
  }
  ~Managers() override { ext_->removeConnectionObserver(this); }
  void share(const std::string& path) {
    upload.newShare(0, 0);
    std::vector<std::unique_ptr<ft::FileProxy>> files;
    plat::SharedPtr<ft::ShareRoot> root(new ft::ShareRoot(path.c_str()));
    ft::ShareRoot::listTree(root, files);
    for (auto& f : files)
      upload.addFile(std::move(f));
    upload.finishShare();
  }
  ft::UploadManager* createUploadManager(ft::Extension*, rfb::Connection*) override {
    return &upload;
  }
  ft::DownloadManager* createDownloadManager(ft::Extension* ext, rfb::Connection* conn) override {
    auto* dm = new ft::DownloadManager(ext, conn);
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
    released++;
  }
  void connectionEnabled(rfb::Connection* conn, bool enabled) override {
    if (!enabled) return;
    last = conn;
    upload.offerShare(conn);
  }
  ft::UploadManager upload;
  std::map<rfb::Connection*, ft::DownloadManager*> downloads;
  rfb::Connection* last = nullptr;
  int released = 0;

 private:
  ft::Extension* ext_;
};

// One share entry as the viewer decodes it.
struct Entry {
  std::string name;
  uint64_t size = 0;
  uint32_t flags = 0;
};

// One PDU as the viewer decodes it.
struct Pdu {
  uint32_t type = 0;
  uint32_t shareId = 0, fileId = 0;
  unsigned code = 0;
  uint32_t flags = 0;
  std::vector<Entry> entries;
  std::string data;  // FileData, or the inflated CompressedFileData
  std::string text;  // FileError message, ReqShare or ReqFile name
  uint32_t depth = 0;
  uint64_t byteLimit = 0, start = 0, end = 0;
  bool compressed = false;
};

inline uint64_t u64(MsgFields& f) {
  uint64_t hi = f.u32();
  return hi << 32 | f.u32();
}

inline Bytes& u64(Bytes& b, uint64_t v) {
  return b.u32(uint32_t(v >> 32)).u32(uint32_t(v));
}

// A viewer of generation 4 that logs in with the None type and speaks the
// share protocol on "FileTransfer".
class ShareViewer {
 public:
  ShareViewer(int fd, RfbTestClient::Wait wait) : c(fd, std::move(wait)) {
    std::memset(&inflater_, 0, sizeof inflater_);
    if (inflateInit(&inflater_) != Z_OK) throw std::runtime_error("inflateInit");
  }
  ~ShareViewer() {
    inflateEnd(&inflater_);
    if (deflating_) deflateEnd(&deflater_);
  }

  void login() {
    c.readServerVersion();
    c.sendVersion(4, 1);
    const unsigned n = c.u8();
    if (n == 0) throw ClientError("refused: " + c.read(c.u32()));
    const std::string types = c.read(n);
    if (types.find('\1') == std::string::npos) throw ClientError("None not offered");
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) throw ClientError("security failed: " + c.read(c.u32()));
    c.framedMode = true;
    c.sendMsg(Bytes().u16(16).u8(1).s);
    for (int i = 0; i < 50; i++) {
      const std::string m = c.readFramedMsg();
      MsgFields f(m);
      const unsigned type = f.u16();
      if (type == 17) {
        if (f.bytes(f.u8()) == ext) serverOffers = f.u8() != 0;
        continue;
      }
      if (type != 16) continue;
      const int w = int(f.u16());
      const int h = int(f.u16());
      c.pf = rfbtest::WirePixelFormat::decode(f.bytes(16));
      c.resizeFramebuffer(w, h);
      return;
    }
    throw ClientError("no ServerInit");
  }

  void enable(bool on = true) { c.sendMsg(Bytes().u16(17).str8(ext).u8(on).s); }
  void send(const Bytes& pdu) {
    if (proxyChannel)
      c.sendMsg(pdu.s);
    else
      c.sendMsg(Bytes().u16(18).str8(ext).raw(pdu.s).s);
  }
  // The peer of a local proxy connection instead: every PDU one frame,
  // no RFB messages around them.
  void useProxyChannel() {
    proxyChannel = true;
    c.framedMode = true;
  }

  // PDUs of the sink.
  void reqShare(uint32_t id, const std::string& relName, uint32_t depth) {
    send(Bytes().u32(2).u32(id).str32(relName).u32(depth));
  }
  void reqFile(const std::string& name, uint32_t share, uint32_t file, uint64_t limit,
               uint64_t start = 0, uint64_t end = kAll, bool compress = false) {
    Bytes b;
    b.u32(4).str32(name).u32(share).u32(file);
    u64(b, limit);
    u64(b, start);
    u64(b, end);
    b.u8(compress ? 1 : 0);
    send(b);
  }
  void updateLimit(uint32_t share, uint32_t file, uint64_t limit) {
    Bytes b;
    b.u32(5).u32(share).u32(file);
    send(u64(b, limit));
  }
  void abortFile(uint32_t share, uint32_t file) { send(Bytes().u32(8).u32(share).u32(file)); }
  void releaseShare(uint32_t share) { send(Bytes().u32(9).u32(share)); }

  // PDUs of the source.
  void advertise(uint32_t id, uint32_t flags = 0) { send(Bytes().u32(1).u32(id).u8(0).u32(flags)); }
  void withdraw(uint32_t id) { send(Bytes().u32(1).u32(id).u8(1).u32(0)); }
  void shareData(uint32_t id, const std::vector<Entry>& entries) {
    Bytes b;
    b.u32(3).u32(id).u32(uint32_t(entries.size()));
    for (const Entry& e : entries) {
      b.str32(e.name);
      u64(b, e.size);
      for (int i = 0; i < 3; i++)
        u64(b, 0);
      b.u32(e.flags).u32(0);
    }
    send(b);
  }
  void fileData(uint32_t share, uint32_t file, const std::string& bytes) {
    send(Bytes().u32(6).u32(share).u32(file).u16(unsigned(bytes.size())).raw(bytes));
  }
  // The bytes through the viewer's own deflate stream.
  void compressedFileData(uint32_t share, uint32_t file, const std::string& bytes) {
    if (!deflating_) {
      std::memset(&deflater_, 0, sizeof deflater_);
      deflateInit(&deflater_, Z_DEFAULT_COMPRESSION);
      deflating_ = true;
    }
    std::string out(bytes.size() + 1024, '\0');
    deflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    deflater_.avail_in = uInt(bytes.size());
    deflater_.next_out = reinterpret_cast<Bytef*>(out.data());
    deflater_.avail_out = uInt(out.size());
    deflate(&deflater_, Z_SYNC_FLUSH);
    out.resize(out.size() - deflater_.avail_out);
    send(Bytes().u32(10).u32(share).u32(file).u16(unsigned(out.size())).raw(out));
  }
  void fileEof(uint32_t share, uint32_t file) { fileData(share, file, ""); }

  // The next share-protocol PDU, or one of type 0 for a framebuffer update
  // (counted). ClientError when the server closed.
  // Decodes the messages it needs in place, as a viewer would: a copy of
  // every PDU per field read would make the viewer the slowest part of a
  // transfer.
  Pdu next() {
    if (proxyChannel) {
      const std::string m = c.readFramedMsg();
      return decode(m, 0);
    }
    for (;;) {
      const std::string m = c.readFramedMsg();
      MsgFields f(m);
      const unsigned type = f.u16();
      if (type == 4) {
        // The rectangles of an update follow as messages until type 5.
        for (;;) {
          const std::string r = c.readFramedMsg();
          MsgFields rf(r);
          const unsigned t = rf.u16();
          if (t == 5) break;
          if (!(t & 0x8000)) throw ClientError("unexpected message inside an update");
        }
        updates++;
        return Pdu();
      }
      if (type == 18) {
        const unsigned nameLen = f.u8();
        if (nameLen == ext.size() && m.compare(3, nameLen, ext) == 0) return decode(m, 3 + nameLen);
        continue;
      }
      if (type == 19) throw ClientError("closed: " + f.bytes(f.u8()));
    }
  }

  // Reads PDUs until one of type arrives (others are kept in skipped).
  Pdu until(uint32_t type) {
    for (int i = 0; i < 100000; i++) {
      Pdu p = next();
      if (p.type == type) return p;
      skipped.push_back(p);
    }
    throw ClientError("no PDU of type " + std::to_string(type));
  }

  // The whole listing of a share: ReqShare, then ShareData until the end.
  std::vector<Entry> list(uint32_t share, const std::string& relName, uint32_t depth) {
    reqShare(share, relName, depth);
    std::vector<Entry> out;
    for (;;) {
      Pdu p = until(3);
      if (p.entries.empty()) return out;
      out.insert(out.end(), p.entries.begin(), p.entries.end());
    }
  }

  struct Download {
    std::string data;
    std::string error;
    bool eof = false;
    int pdus = 0;
    int compressedPdus = 0;
  };
  // Requests a file and reads it to its end, granting window bytes ahead.
  // expected: the room to set aside for the bytes, as a viewer that read
  // the listing would.
  Download fetch(const std::string& name, uint32_t share, uint32_t file, bool compress,
                 uint64_t window = 1 << 20, size_t expected = 0) {
    reqFile(name, share, file, window, 0, kAll, compress);
    Download d;
    d.data.reserve(expected);
    uint64_t granted = window;
    for (;;) {
      Pdu p = next();
      if (p.fileId != file || p.shareId != share) {
        skipped.push_back(p);
        continue;
      }
      if (p.type == 7) {
        d.error = p.text;
        continue;
      }
      if (p.type != 6 && p.type != 10) {
        skipped.push_back(p);
        continue;
      }
      if (p.type == 6 && p.data.empty() && !p.compressed) {
        d.eof = true;
        return d;
      }
      d.pdus++;
      if (p.compressed) d.compressedPdus++;
      d.data += p.data;
      if (d.data.size() > granted) throw ClientError("source sent beyond the limit");
      if (granted - d.data.size() < window / 2) {
        granted = d.data.size() + window;
        updateLimit(share, file, granted);
      }
    }
  }

  RfbTestClient c;
  // The extension the share protocol rides on.
  std::string ext = "FileTransfer";
  bool proxyChannel = false;
  bool serverOffers = false;
  int updates = 0;
  std::vector<Pdu> skipped;

 private:
  // The PDU that starts at offset in msg.
  Pdu decode(const std::string& msg, size_t offset) {
    MsgFields f(msg);
    f.bytes(offset);
    Pdu p;
    p.type = f.u32();
    switch (p.type) {
      case 1:
        p.shareId = f.u32();
        p.code = f.u8();
        p.flags = f.atEnd() ? 0 : f.u32();
        break;
      case 2:
        p.shareId = f.u32();
        if (!f.atEnd()) p.text = f.bytes(f.u32());
        if (!f.atEnd()) p.depth = f.u32();
        break;
      case 3: {
        p.shareId = f.u32();
        const uint32_t n = f.u32();
        for (uint32_t i = 0; i < n; i++) {
          Entry e;
          e.name = f.bytes(f.u32());
          e.size = u64(f);
          u64(f);
          u64(f);
          u64(f);
          e.flags = f.u32();
          const uint32_t attrs = f.u32();
          for (uint32_t a = 0; a < attrs; a++) {
            f.bytes(f.u8());
            const uint32_t len = f.u32();
            if (!(len & 0x80000000u)) f.bytes(len);
          }
          p.entries.push_back(e);
        }
        break;
      }
      case 4:
        p.text = f.bytes(f.u32());
        p.shareId = f.u32();
        p.fileId = f.u32();
        p.byteLimit = u64(f);
        p.start = f.atEnd() ? 0 : u64(f);
        p.end = f.atEnd() ? kAll : u64(f);
        p.flags = f.atEnd() ? 0 : f.u8();
        break;
      case 5:
        p.shareId = f.u32();
        p.fileId = f.u32();
        p.byteLimit = u64(f);
        break;
      case 6:
        p.shareId = f.u32();
        p.fileId = f.u32();
        p.data = f.bytes(f.u16());
        break;
      case 7:
        p.shareId = f.u32();
        p.fileId = f.u32();
        p.text = f.bytes(f.u32());
        break;
      case 8:
        p.shareId = f.u32();
        p.fileId = f.u32();
        break;
      case 9:
        p.shareId = f.u32();
        break;
      case 10: {
        p.shareId = f.u32();
        p.fileId = f.u32();
        const std::string in = f.bytes(f.u16());
        if (in.empty()) throw ClientError("empty compressed data");
        p.compressed = true;
        inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        inflater_.avail_in = uInt(in.size());
        char out[4096];
        for (;;) {
          inflater_.next_out = reinterpret_cast<Bytef*>(out);
          inflater_.avail_out = sizeof out;
          const int r = inflate(&inflater_, Z_SYNC_FLUSH);
          p.data.append(out, sizeof out - inflater_.avail_out);
          if (r == Z_BUF_ERROR || (inflater_.avail_in == 0 && inflater_.avail_out != 0)) break;
          if (r != Z_OK) throw ClientError("inflate failed");
        }
        break;
      }
      default:
        throw ClientError("unknown PDU type " + std::to_string(p.type));
    }
    f.expectEnd();
    return p;
  }

  z_stream inflater_;
  z_stream deflater_;
  bool deflating_ = false;
};

// A still desktop that answers update requests.
struct Desktop : svrtest::StillDesktop {
  using StillDesktop::StillDesktop;
  void start(agent::SServer* s) override {
    scheduler.setServer(s);
    StillDesktop::start(s);
  }
  void stop() override { scheduler.setServer(nullptr); }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  agent::UpdateScheduler scheduler;
};

// The server with the extension attached, a share folder and a listener.
struct Fixture : rfbtest::TestLoop {
  explicit Fixture(int w = 64, int h = 48)
      : TestLoop(std::chrono::seconds(240)),
        desktop(w, h),
        none(&mgr, 1, &sessions),
        managers(&ext) {
    mgr.setSecTypes({1}, {}, {}, {});
    server = std::make_unique<svr::SServerRfb>("ft desktop", &desktop, &mgr, nullptr, nullptr);
    server->registerConnObserver(&ext, true);
  }
  ~Fixture() {
    server.reset();
    settle();
    for (int fd : fds)
      close(fd);
  }
  std::unique_ptr<ShareViewer> connect() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    // As the server's listeners do: a last small PDU must not wait for the
    // viewer's delayed acknowledgement.
    const int one = 1;
    setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    server->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    fds.push_back(fd);
    auto v = std::make_unique<ShareViewer>(fd, wait());
    v->login();
    return v;
  }
  // A viewer that enabled the extension and saw the advertisement.
  std::unique_ptr<ShareViewer> viewerWithShare(uint32_t* shareId) {
    auto v = connect();
    v->enable();
    Pdu ad = v->until(1);
    if (ad.code != 0) throw ClientError("withdrawal instead of an advertisement");
    *shareId = ad.shareId;
    return v;
  }

  TempDir dir;
  Desktop desktop;
  rfbsec::SSecTypeFactoryMgr mgr;
  FileSessions sessions;
  rfbsec::SSecTypeNoneFactory none;
  ft::SExtension ext;
  Managers managers;
  std::unique_ptr<svr::SServerRfb> server;
  rfbtest::LoopbackListener listener;
  std::vector<int> fds;
};

}  // namespace fttest
