// File transfer end to end: a real RFB server over TCP on loopback with the
// "FileTransfer" extension attached, and a viewer that speaks the share
// protocol itself (written here from the protocol, not with the server's
// reader and writer): listings at several depths, downloads of many sizes
// with and without compression, the server fetching from the viewer's
// share, flow control, errors, and screen updates during a long transfer.

#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "svr/UpdateScheduler.h"

namespace {

using rfbtest::Bytes;
using rfbtest::ClientError;
using rfbtest::MsgFields;
using rfbtest::RfbTestClient;

constexpr uint64_t kAll = ~uint64_t(0);

uint64_t fnv(const std::string& s, uint64_t h = 1469598103934665603ull) {
  for (unsigned char c : s)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string readFile(const std::string& path) {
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

void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot create " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Bytes that deflate cannot shrink.
std::string noise(size_t n, uint32_t seed) {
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

uint64_t u64(MsgFields& f) {
  uint64_t hi = f.u32();
  return hi << 32 | f.u32();
}

Bytes& u64(Bytes& b, uint64_t v) {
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
        if (f.bytes(f.u8()) == "FileTransfer") serverOffers = f.u8() != 0;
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

  void enable(bool on = true) { c.sendMsg(Bytes().u16(17).str8("FileTransfer").u8(on).s); }
  void send(const Bytes& pdu) { c.sendMsg(Bytes().u16(18).str8("FileTransfer").raw(pdu.s).s); }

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
  void advertise(uint32_t id) { send(Bytes().u32(1).u32(id).u8(0).u32(0)); }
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
  Pdu next() {
    for (;;) {
      RfbTestClient::Message m = c.readMessage();
      if (m.type == 0) {
        updates++;
        return Pdu();
      }
      if (m.type == 18 && m.extName == "FileTransfer") return decode(m.text);
      if (m.type == 19) throw ClientError("closed: " + m.text);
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
  Download fetch(const std::string& name, uint32_t share, uint32_t file, bool compress,
                 uint64_t window = 1 << 20) {
    reqFile(name, share, file, window, 0, kAll, compress);
    Download d;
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
  bool serverOffers = false;
  int updates = 0;
  std::vector<Pdu> skipped;

 private:
  Pdu decode(const std::string& msg) {
    MsgFields f(msg);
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
  void start(svr::SServer* s) override {
    scheduler.setServer(s);
    StillDesktop::start(s);
  }
  void stop() override { scheduler.setServer(nullptr); }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  svr::UpdateScheduler scheduler;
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
    EXPECT_EQ(ad.code, 0u);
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

}  // namespace

namespace {

// The share of most tests: a few files at three levels.
void smallTree(const TempDir& d) {
  mkdir((d / "sub").c_str(), 0755);
  mkdir((d / "sub/deep").c_str(), 0755);
  writeFile(d / "a.txt", "alpha");
  writeFile(d / "sub/b.txt", "bravo");
  writeFile(d / "sub/deep/c.txt", "charlie");
}

std::vector<std::string> names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const Entry& e : es)
    out.push_back(e.name + ((e.flags & 1) ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// The viewer as source: serves bytes for one request within the limits the
// server grants, raising them as UpdateByteLimit arrives.
void serve(ShareViewer& v, const Pdu& req, const std::string& bytes, bool compress) {
  uint64_t limit = req.byteLimit;
  size_t sent = size_t(req.start);
  const size_t end = std::min<size_t>(bytes.size(), size_t(std::min<uint64_t>(req.end, kAll)));
  while (sent < end) {
    if (sent >= limit) {
      Pdu p = v.until(5);
      limit = p.byteLimit;
      continue;
    }
    const size_t n = std::min<size_t>({end - sent, size_t(limit - sent), 16000});
    if (compress)
      v.compressedFileData(req.shareId, req.fileId, bytes.substr(sent, n));
    else
      v.fileData(req.shareId, req.fileId, bytes.substr(sent, n));
    sent += n;
  }
  v.fileEof(req.shareId, req.fileId);
}

}  // namespace

TEST(FileTransferTcp, ListsTheShareAtSeveralDepths) {
  Fixture f;
  smallTree(f.dir);
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  EXPECT_TRUE(v->serverOffers);
  struct Case {
    const char* relName;
    uint32_t depth;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", 0, {"a.txt", "sub/", "sub/b.txt", "sub/deep/", "sub/deep/c.txt"}},
      {"", 1, {"a.txt", "sub/"}},
      {"", 2, {"a.txt", "sub/", "sub/b.txt", "sub/deep/"}},
      {"sub", 0, {"sub/b.txt", "sub/deep/", "sub/deep/c.txt"}},
      {"sub", 1, {"sub/b.txt", "sub/deep/"}},
      {"sub/deep", 0, {"sub/deep/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relName) + " to depth " + std::to_string(c.depth));
    EXPECT_EQ(names(v->list(share, c.relName, c.depth)), c.names);
  }
}

TEST(FileTransferTcp, DownloadsFilesWholeWithAndWithoutCompression) {
  Fixture f;
  struct File {
    const char* name;
    std::string bytes;
    bool shrinks;
  };
  std::string text;
  while (text.size() < 200000)
    text += "line " + std::to_string(text.size()) + " of a text that deflate shrinks\n";
  const File files[] = {
      {"empty", "", false},
      {"one", "x", false},
      {"pdu-noise", noise(16370, 1), false},
      {"pdu-plus-one-noise", noise(16371, 2), false},
      {"pdu-text", text.substr(0, 16370), true},
      {"pdu-plus-one-text", text.substr(0, 16371), true},
      {"text", text, true},
      {"noise", noise(300000, 3), false},
  };
  for (const File& file : files)
    writeFile(f.dir / file.name, file.bytes);
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  uint32_t id = 1;
  for (const File& file : files)
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(file.name) + (compress ? " compressed" : " plain"));
      ShareViewer::Download d = v->fetch(file.name, share, id++, compress);
      EXPECT_TRUE(d.eof);
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(d.data.size(), file.bytes.size());
      EXPECT_EQ(fnv(d.data), fnv(file.bytes));
      // Compressed only when asked for and when the first bytes shrink.
      EXPECT_EQ(d.compressedPdus > 0, compress && file.shrinks);
    }
}

TEST(FileTransferTcp, HundredMegabytes) {
  Fixture f;
  const size_t size = 100u << 20;
  {
    // Sparse, with bytes of its own here and there.
    const int fd = open((f.dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    for (size_t at = 0; at < size; at += 7u << 20) {
      const std::string n = noise(5000, uint32_t(at));
      ASSERT_EQ(pwrite(fd, n.data(), n.size(), off_t(at)), ssize_t(n.size()));
    }
    close(fd);
  }
  const uint64_t expected = fnv(readFile(f.dir / "big"));
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    ShareViewer::Download d = v->fetch("big", share, compress ? 2 : 1, compress, 4u << 20);
    EXPECT_TRUE(d.eof);
    EXPECT_EQ(d.data.size(), size);
    EXPECT_EQ(fnv(d.data), expected);
  }
}

TEST(FileTransferTcp, TreeOfAThousandSmallFiles) {
  Fixture f;
  std::map<std::string, std::string> files;
  for (int d = 0; d < 10; d++) {
    mkdir((f.dir / ("d" + std::to_string(d))).c_str(), 0755);
    for (int i = 0; i < 100; i++) {
      const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(i);
      const std::string bytes =
          i % 2 ? noise(size_t(i * 37), uint32_t(d * 100 + i)) : std::string(size_t(i * 53), 'z');
      writeFile(f.dir / name, bytes);
      files[name] = bytes;
    }
  }
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  const std::vector<Entry> all = v->list(share, "", 0);
  EXPECT_EQ(all.size(), 1010u);
  EXPECT_EQ(v->list(share, "", 1).size(), 10u);
  EXPECT_EQ(v->list(share, "d3", 1).size(), 100u);
  uint32_t id = 1;
  for (const Entry& e : all) {
    if (e.flags & 1) continue;
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(files.count(e.name));
    EXPECT_EQ(e.size, files[e.name].size());
    ShareViewer::Download d = v->fetch(e.name, share, id, id % 2 == 0);
    id++;
    EXPECT_TRUE(d.eof);
    EXPECT_EQ(d.data, files[e.name]);
  }
  EXPECT_EQ(id, 1001u);
}

// The server follows the viewer's share and downloads from it as the
// viewer does from the server's.
TEST(FileTransferTcp, ServerFetchesFromTheViewersShare) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Fixture f;
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    const std::string big = noise(3000000, 9) + std::string(1000000, 'q');
    v->advertise(77);
    Pdu req = v->until(2);
    EXPECT_EQ(req.shareId, 77u);
    v->shareData(77, {{"docs", 0, 1}, {"docs/big.bin", big.size(), 0}, {"tiny", 1, 0}});
    v->shareData(77, {});
    ASSERT_TRUE(f.runUntil([&] {
      ft::ShareProxy* p = f.ext.getShareProxy();
      const bool ok = p && p->size() == 3;
      if (p) p->release();
      return ok;
    }));
    rfb::Connection* conn = f.managers.last;
    ft::DownloadManager* dm = f.managers.downloads.at(conn);
    EXPECT_EQ(dm->state(), 3);
    Sink sink;
    dm->addStream({77, 5}, &sink);
    dm->requestDownload({77, 5}, "docs/big.bin", 0, kAll);
    f.ext.scheduleWriteMsg(conn);
    Pdu rf = v->until(4);
    EXPECT_EQ(rf.text, "docs/big.bin");
    EXPECT_EQ(rf.fileId, 5u);
    EXPECT_EQ(rf.byteLimit, sink.window);
    EXPECT_EQ(rf.flags & 1, 1u);
    serve(*v, rf, big, compress);
    ASSERT_TRUE(f.runUntil([&] { return sink.closed > 0; }));
    EXPECT_EQ(sink.closed, 1);
    EXPECT_EQ(sink.closeText, "");
    EXPECT_EQ(fnv(sink.data), fnv(big));
  }
}

// The source never sends beyond the limit; a limit at the start sends
// nothing until raised; a stalled upload holds up no other.
TEST(FileTransferTcp, FlowControl) {
  Fixture f;
  const std::string a = noise(50000, 4), b = noise(80000, 5);
  writeFile(f.dir / "a", a);
  writeFile(f.dir / "b", b);
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  // Nothing for a until it is raised: a listing behind the request comes
  // back first and alone.
  v->reqFile("a", share, 1, 1000, 1000, kAll);
  v->list(share, "", 0);
  for (const Pdu& p : v->skipped)
    EXPECT_NE(p.fileId, 1u) << "PDU " << p.type << " before the limit was raised";
  v->skipped.clear();
  // b runs to its end while a sits at its limit.
  v->updateLimit(share, 1, 1100);
  v->reqFile("b", share, 2, kAll);
  std::string gotA, gotB;
  bool eofB = false;
  while (!eofB) {
    Pdu p = v->next();
    if (p.type != 6 && p.type != 10) continue;
    if (p.fileId == 1) gotA += p.data;
    if (p.fileId == 2) {
      if (p.data.empty()) eofB = true;
      gotB += p.data;
    }
  }
  EXPECT_EQ(gotB, b);
  // Whatever of a came, none of it beyond 1100 (it started at 1000).
  v->list(share, "", 1);
  for (const Pdu& p : v->skipped)
    if (p.fileId == 1) gotA += p.data;
  v->skipped.clear();
  EXPECT_EQ(gotA, a.substr(1000, 100));
  // Raised to the end, a completes.
  v->updateLimit(share, 1, kAll);
  std::string rest;
  for (;;) {
    Pdu p = v->next();
    if (p.fileId != 1 || (p.type != 6 && p.type != 10)) continue;
    if (p.data.empty()) break;
    rest += p.data;
  }
  EXPECT_EQ(gotA + rest, a.substr(1000));
}

TEST(FileTransferTcp, ErrorsReachTheViewerAndTheConnectionStays) {
  Fixture f;
  writeFile(f.dir / "gone", "soon removed");
  writeFile(f.dir / "dir-now", "soon a folder");
  writeFile(f.dir / "short", noise(400000, 6));
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  unlink((f.dir / "gone").c_str());
  unlink((f.dir / "dir-now").c_str());
  mkdir((f.dir / "dir-now").c_str(), 0755);
  struct Case {
    const char* what;
    const char* name;
    bool otherShare;
    const char* error;  // a part of the text expected, or null for any
  };
  const Case cases[] = {
      {"unknown share", "short", true, "File not shared: short"},
      {"unknown file", "nothing-here", false, "File not shared: nothing-here"},
      {"file removed", "gone", false, nullptr},
      {"file now unreadable", "dir-now", false, nullptr},
  };
  uint32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShareViewer::Download d = v->fetch(c.name, c.otherShare ? share + 1000 : share, id++, false);
    EXPECT_TRUE(d.eof);
    EXPECT_FALSE(d.error.empty());
    if (c.error) {
      EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
    }
    EXPECT_EQ(names(v->list(share, "", 0)).size(), 3u);
  }
  {
    SCOPED_TRACE("file cut short while sent");
    v->reqFile("short", share, 50, 20000);
    Pdu first = v->until(6);
    EXPECT_FALSE(first.data.empty());
    ASSERT_EQ(truncate((f.dir / "short").c_str(), 30000), 0);
    v->updateLimit(share, 50, kAll);
    Pdu err = v->until(7);
    EXPECT_EQ(err.fileId, 50u);
    EXPECT_FALSE(err.text.empty());
    EXPECT_EQ(names(v->list(share, "", 0)).size(), 3u);
  }
}

// Data beyond the granted limit, plain or inflated, never reaches the
// consumer: the download fails and the source is told to stop.
TEST(FileTransferTcp, SinkRefusesDataBeyondItsLimit) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Fixture f;
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    v->advertise(5);
    v->until(2);
    v->shareData(5, {{"f", 100000, 0}});
    v->shareData(5, {});
    ASSERT_TRUE(f.runUntil([&] { return f.managers.downloads.begin()->second->state() == 3; }));
    rfb::Connection* conn = f.managers.last;
    ft::DownloadManager* dm = f.managers.downloads.at(conn);
    Sink sink;
    sink.fixedLimit = 1000;
    dm->addStream({5, 1}, &sink);
    dm->requestDownload({5, 1}, "f", 0, kAll);
    f.ext.scheduleWriteMsg(conn);
    Pdu rf = v->until(4);
    EXPECT_EQ(rf.byteLimit, 1000u);
    // The viewer ignores the limit.
    const std::string bytes(12000, 'k');
    if (compress)
      v->compressedFileData(5, 1, bytes);
    else
      v->fileData(5, 1, bytes);
    v->fileEof(5, 1);
    Pdu abort = v->until(8);
    EXPECT_EQ(abort.fileId, 1u);
    ASSERT_TRUE(f.runUntil([&] { return sink.closed > 0; }));
    EXPECT_LE(sink.data.size(), 1000u);
    EXPECT_NE(sink.closeText, "");
    EXPECT_EQ(sink.closed, 1);
  }
}

// A download that failed, was cancelled or cut short is never reported to
// its consumer as complete.
TEST(FileTransferTcp, UnfinishedDownloadIsNeverComplete) {
  struct Case {
    const char* what;
    uint64_t end;          // of the range asked for
    size_t send;           // bytes the viewer sends before it stops
    size_t cancelAfter;    // the consumer cancels past this many
    const char* errorPdu;  // the viewer sends FileError with this text
    bool disconnect;       // the viewer goes away instead of ending
  };
  const Case cases[] = {
      {"end of file before the end of the range", 5000, 2000, 0, nullptr, false},
      {"consumer cancels", kAll, 6000, 3000, nullptr, false},
      {"source fails with an empty text", kAll, 100, 0, "", false},
      {"source fails", kAll, 100, 0, "disk on fire", false},
      {"viewer goes away", kAll, 100, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    v->advertise(9);
    v->until(2);
    v->shareData(9, {{"f", 100000, 0}});
    v->shareData(9, {});
    ASSERT_TRUE(f.runUntil([&] { return f.managers.downloads.begin()->second->state() == 3; }));
    rfb::Connection* conn = f.managers.last;
    ft::DownloadManager* dm = f.managers.downloads.at(conn);
    Sink sink;
    sink.cancelAfter = c.cancelAfter;
    dm->addStream({9, 1}, &sink);
    dm->requestDownload({9, 1}, "f", 0, c.end);
    f.ext.scheduleWriteMsg(conn);
    v->until(4);
    v->fileData(9, 1, std::string(c.send, 'd'));
    if (c.disconnect) {
      shutdown(f.fds.back(), SHUT_RDWR);
    } else if (c.errorPdu) {
      v->send(Bytes().u32(7).u32(9).u32(1).str32(c.errorPdu));
    } else {
      v->fileEof(9, 1);
    }
    ASSERT_TRUE(f.runUntil([&] { return sink.closed > 0; }));
    EXPECT_EQ(sink.closed, 1);
    EXPECT_NE(sink.closeText, "");
    if (c.errorPdu && *c.errorPdu) {
      EXPECT_EQ(sink.closeText, c.errorPdu);
    }
    if (c.cancelAfter) {
      Pdu abort = v->until(8);
      EXPECT_EQ(abort.fileId, 1u);
    }
  }
}

// Nothing a viewer sends stops the server: bad input closes that viewer's
// connection at most, and another viewer goes on listing the share.
TEST(FileTransferTcp, HostileInputClosesOnlyThatConnection) {
  struct Case {
    const char* what;
    std::string pdu;
    bool closes;
  };
  const Case cases[] = {
      {"PDU type 0", Bytes().u32(0).s, true},
      {"PDU type 11", Bytes().u32(11).u32(1).s, true},
      {"empty compressed data", Bytes().u32(10).u32(1).u32(1).u16(0).s, true},
      {"listing end for a share not followed", Bytes().u32(3).u32(4242).u32(0).s, true},
      {"name over the limit", Bytes().u32(4).str32(std::string(5000, 'n')).u32(1).u32(1).s, true},
      {"share control code 2", Bytes().u32(1).u32(3).u8(2).s, false},
      {"data for no download", Bytes().u32(6).u32(3).u32(3).u16(3).raw("abc").s, false},
      {"abort of no upload", Bytes().u32(8).u32(3).u32(3).s, false},
      {"limit for no upload", Bytes().u32(5).u32(3).u32(3).u32(0).u32(1).s, false},
      {"release of no share", Bytes().u32(9).u32(12345).s, false},
      {"garbage compressed data", Bytes().u32(10).u32(1).u32(1).u16(4).raw("\xff\xff\xff\xff").s,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    smallTree(f.dir);
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto hostile = f.viewerWithShare(&share);
    auto other = f.viewerWithShare(&share);
    hostile->send(Bytes().raw(c.pdu));
    if (c.closes) {
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
    } else {
      EXPECT_EQ(names(hostile->list(share, "", 1)).size(), 2u);
    }
    EXPECT_EQ(names(other->list(share, "", 0)).size(), 5u);
  }
}

// Enabling twice keeps the connection's state; disabling in the middle of
// an upload ends it and hands the managers back.
TEST(FileTransferTcp, EnableTwiceAndDisableMidTransfer) {
  Fixture f;
  writeFile(f.dir / "big", noise(2000000, 8));
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  v->enable();
  EXPECT_EQ(names(v->list(share, "", 0)).size(), 1u);
  v->reqFile("big", share, 1, kAll);
  v->until(6);
  v->enable(false);
  EXPECT_TRUE(f.runUntil([&] { return f.managers.released == 1; }));
  EXPECT_FALSE(f.managers.upload.hasUploads());
  // The share went with its last holder; offered again, on again: a fresh
  // advertisement and fresh compression streams.
  f.managers.share(f.dir.path);
  v->enable();
  Pdu ad = v->until(1);
  ShareViewer::Download d = v->fetch("big", ad.shareId, 2, false);
  EXPECT_EQ(d.data.size(), 2000000u);
}

// Screen updates to the viewer keep coming while a long transfer runs on
// the same connection: their latency stays within twice the idle one.
TEST(FileTransferTcp, ScreenUpdatesContinueDuringALongTransfer) {
  // Each update fits one frame of the viewer's framing.
  Fixture f(96, 64);
  const size_t size = 100u << 20;
  {
    const int fd = open((f.dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
  }
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  v->c.setPixelFormat(v->c.pf);
  v->c.setEncodings({0});
  // One full update, timed from the request to its last byte.
  auto timeUpdate = [&](bool transferring, size_t* got) {
    const auto t0 = std::chrono::steady_clock::now();
    const int before = v->updates;
    v->c.updateRequest(false, 0, 0, 96, 64);
    while (v->updates == before) {
      Pdu p = v->next();
      if (transferring && (p.type == 6 || p.type == 10)) *got += p.data.size();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return ms;
  };
  size_t got = 0;
  std::vector<double> idle, busy;
  for (int i = 0; i < 7; i++)
    idle.push_back(timeUpdate(false, &got));
  v->reqFile("big", share, 1, kAll);
  while (got < (1u << 20)) {
    Pdu p = v->next();
    if (p.type == 6) got += p.data.size();
  }
  for (int i = 0; i < 7; i++)
    busy.push_back(timeUpdate(true, &got));
  ASSERT_LT(got, size) << "the transfer ended before the updates were timed";
  std::sort(idle.begin(), idle.end());
  std::sort(busy.begin(), busy.end());
  std::printf("update latency: idle %.2f ms, during the transfer %.2f ms (medians)\n", idle[3],
              busy[3]);
  // A millisecond of slack for the scheduler's noise on a fast idle path.
  EXPECT_LE(busy[3], 2 * idle[3] + 1.0);
  v->abortFile(share, 1);
}
