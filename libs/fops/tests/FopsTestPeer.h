#pragma once

// Both ends of a file-operations session over a real socket pair: the
// helper's engine with a small local side over a temporary folder, and a
// viewer's engine that records what arrives and moves file data with the
// same sender and receiver classes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogTestUtil.h"
#include "TempDir.h"
#include "fops/DirEntry.h"
#include "fops/ErrorPair.h"
#include "fops/FileReceiver.h"
#include "fops/FileSender.h"
#include "fops/FileWriter.h"
#include "fops/FopsProto.h"
#include "fops/Path.h"
#include "fops/SFopsProto.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "rdr/FileInStream.h"
#include "rdr/FileOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

namespace fopstest {

inline std::string pattern(size_t n, unsigned seed = 1) {
  std::string s(n, 0);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// What the named log source writes while this lives.
// Loop passes until done() holds (a failure after the limit).
inline bool runUntil(io::FdSelectManager& mgr, const std::function<bool()>& done, int limitMs) {
  auto start = std::chrono::steady_clock::now();
  while (!done()) {
    mgr.processEvents(20);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
      ADD_FAILURE() << "condition not reached within " << limitMs << " ms";
      return false;
    }
  }
  return true;
}

class LogCapture {
 public:
  explicit LogCapture(const char* source, int level = 110) : src(findLogSrc(source)) {
    EXPECT_TRUE(src) << source;
    if (src) src->setDestLevel(&dest, level);
  }
  ~LogCapture() {
    if (src) src->setDestLevel(&dest, -1);
  }
  bool has(const std::string& text) const {
    for (const auto& t : dest.texts())
      if (t == text) return true;
    return false;
  }
  std::vector<std::string> texts() const { return dest.texts(); }

 private:
  plat::LogSrc* src;
  CaptureDest dest;
};

// Writes each outgoing fops message as one "fops" channel message.
class ChannelWriter : public fops::FopsProto::Writer {
 public:
  explicit ChannelWriter(io::MsgIpc* ipc) : ipc(ipc) {}
  rdr::OutStream& startMsg(const char* type) override {
    out = &ipc->writeMsg("fops");
    out->writeString8(type);
    return *out;
  }
  void endMsg() override { out->endMsg(true); }

 private:
  io::MsgIpc* ipc;                  // not owned
  rdr::OutStreamV4* out = nullptr;  // the channel's, while a message is open
};

// Feeds each "fops" channel message to an engine.
class EngineReader : public io::MsgIpc::Reader {
 public:
  explicit EngineReader(fops::FopsProto* engine) : engine(engine) {}
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    return engine->readMsg(in);
  }

 private:
  fops::FopsProto* engine;  // not owned
};

// Records how a channel ended.
class ChannelOwner : public io::MsgIpc::Callback {
 public:
  void closed(io::MsgIpc*) override { closes++; }
  void error(io::MsgIpc*, const plat::Exception& e) override {
    errors.push_back(e.message());
    errorTypes.push_back(e.type());
  }
  int closes = 0;
  std::vector<std::string> errors;
  std::vector<std::string> errorTypes;
};

// An upload stored in a real file: written under a temporary name, renamed
// into place by commit, the temporary file removed when not committed.
class TempFileWriter : public fops::FileWriter {
 public:
  TempFileWriter(const fops::DirEntry& entry, const std::string& dir)
      : fops::FileWriter(entry),
        finalPath(dir + "/" + entry.name.str()),
        tempPath(finalPath + ".tmp"),
        out(tempPath.c_str(), plat::File::kWrite | plat::File::kCreate | plat::File::kTruncate) {}
  ~TempFileWriter() override {
    if (!committed) unlink(tempPath.c_str());
  }
  rdr::OutStream& outStream() override { return out; }
  void commit() override {
    if (failCommit) throw plat::Exception("commit failed");
    out.flush();
    if (rename(tempPath.c_str(), finalPath.c_str()) != 0)
      throw plat::SystemException("rename", errno);
    committed = true;
  }
  const char* name() const override { return finalPath.c_str(); }

  bool failCommit = false;

 private:
  std::string finalPath;
  std::string tempPath;
  rdr::FileOutStream out;
  bool committed = false;
};

// Progress and finished calls of one end.
class RecordingCallback : public fops::FileCallback {
 public:
  struct Finish {
    fops::TransferInfo info;
    int status;
    std::string errorText;
    std::string errorType;
  };
  void progress(const fops::TransferId& id, uint64_t total, uint64_t delta) override {
    progressCalls.push_back({id.value(), total, delta});
  }
  void finished(const fops::TransferInfo& info, int status, const plat::Exception& error) override {
    finishes.push_back({info, status, error.message(), error.type()});
  }
  struct Progress {
    uint64_t id, total, delta;
  };
  std::vector<Progress> progressCalls;
  std::vector<Finish> finishes;
};

// Memory handed out at most window bytes per refill, like a file stream's
// buffer.
class WindowInStream : public rdr::InStream {
 public:
  WindowInStream(std::string bytes, size_t window) : data(std::move(bytes)), window(window) {
    ptr = end = checkpointPtr = data.data();
    rewindable = false;
  }
  uint64_t pos() override { return uint64_t(ptr - data.data()); }
  bool overrun(int) override {
    size_t left = data.size() - size_t(end - data.data());
    if (left == 0) throw rdr::EndOfStream("End of file");
    ptr = end;
    end += left < window ? left : window;
    return true;
  }

 private:
  std::string data;
  size_t window;
};

// Records the data messages an end receives, then passes them on.
class SenderTap : public fops::DataSender {
 public:
  explicit SenderTap(fops::DataSender* next) : next(next) {}
  void DataReq(const fops::TransferId& id, uint64_t upTo) override {
    upTos.push_back(upTo);
    next->DataReq(id, upTo);
  }
  void CancelByReceiver(const fops::TransferId& id, const plat::Exception& error) override {
    cancels.push_back({error.message(), error.type()});
    next->CancelByReceiver(id, error);
  }
  void Complete(const fops::TransferId& id) override {
    completes++;
    next->Complete(id);
  }
  std::vector<uint64_t> upTos;
  std::vector<std::pair<std::string, std::string>> cancels;
  int completes = 0;

 private:
  fops::DataSender* next;  // not owned
};

class ReceiverTap : public fops::DataReceiver {
 public:
  explicit ReceiverTap(fops::DataReceiver* next) : next(next) {}
  void DataChunk(const fops::TransferId& id, uint64_t position, uint32_t length,
                 const void* bytes) override {
    chunks.push_back({position, length});
    next->DataChunk(id, position, length, bytes);
  }
  void CancelBySender(const fops::TransferId& id, const plat::Exception& error) override {
    cancels.push_back({error.message(), error.type()});
    next->CancelBySender(id, error);
  }
  std::vector<std::pair<uint64_t, uint32_t>> chunks;
  std::vector<std::pair<std::string, std::string>> cancels;

 private:
  fops::DataReceiver* next;  // not owned
};

// The viewer's end: sends requests, keeps each message that arrives (other
// than data messages, which go to its own sender and receiver).
class TestViewer : public fops::FopsProto {
 public:
  struct Msg {
    std::string type;
    int version = -1, separator = -1, rootIsFsRoot = -1;
    std::string host, home, desktop;
    fops::TransferId id;
    fops::DirEntry entry;
    fops::DirEntries entries;
    std::string path, extra, resultPath;
    uint64_t totalSize = 0;
    std::string errorText, errorType;
    bool hasError() const { return !errorText.empty() || !errorType.empty(); }
  };

  explicit TestViewer(Writer* writer)
      : fops::FopsProto(writer),
        sender(this, &callback),
        receiver(this, &callback),
        senderTap(&sender),
        receiverTap(&receiver) {}

  // Session version used to read the version-3 fields.
  int version = 4;
  std::vector<Msg> got;
  RecordingCallback callback;
  fops::FileSender sender;      // uploads: answers the helper's DataReq
  fops::FileReceiver receiver;  // downloads: asks the helper for data
  SenderTap senderTap;          // what arrives for the sender
  ReceiverTap receiverTap;      // what arrives for the receiver

  // Requests, as a viewer writes them.
  void clientInit(int v) {
    rdr::OutStream& o = startMsg("ClientInit");
    o.writeU8(uint8_t(v));
    endMsg();
  }
  void bare(const char* type) {
    startMsg(type);
    endMsg();
  }
  void dirScan(const char* path, bool dirs = true, bool files = true) {
    rdr::OutStream& o = startMsg("DirScan");
    o.writeString32(path);
    o.writeU8(dirs);
    o.writeU8(files);
    endMsg();
  }
  void createFolder(const char* parent, const char* name) {
    rdr::OutStream& o = startMsg("CreateFolder");
    o.writeString32(parent);
    o.writeString32(name);
    endMsg();
  }
  void deleteItem(const char* path) {
    rdr::OutStream& o = startMsg("DeleteFileOrFolder");
    o.writeString32(path);
    endMsg();
  }
  void renameItem(const char* from, const char* to) {
    rdr::OutStream& o = startMsg("RenameFileOrFolder");
    o.writeString32(from);
    o.writeString32(to);
    endMsg();
  }
  void uploadFile(fops::TransferId id, const fops::DirEntry& e, const char* destDir,
                  const char* extra = "x3") {
    rdr::OutStream& o = startMsg("UploadFile");
    id.write(o);
    e.write(o);
    if (version == 3) o.writeString32(extra);
    o.writeString32(destDir);
    endMsg();
  }
  void uploadFolder(fops::TransferId id, const fops::DirEntry& e, const char* destDir,
                    const char* extra = "x3") {
    rdr::OutStream& o = startMsg("UploadFolder");
    id.write(o);
    if (version == 3) o.writeString32(extra);
    e.write(o);
    o.writeString32(destDir);
    endMsg();
  }
  // DownloadFile, DownloadFolder and ReqEntries share their body.
  void pathRequest(const char* type, fops::TransferId id, const char* path,
                   const char* extra = "x3") {
    rdr::OutStream& o = startMsg(type);
    id.write(o);
    o.writeString32(path);
    if (version == 3) o.writeString32(extra);
    endMsg();
  }

  const Msg* last(const std::string& type) const {
    for (auto i = got.rbegin(); i != got.rend(); ++i)
      if (i->type == type) return &*i;
    return nullptr;
  }
  int count(const std::string& type) const {
    int n = 0;
    for (const Msg& m : got)
      n += m.type == type;
    return n;
  }

 protected:
  fops::DataSender* dataSender() override { return &senderTap; }
  fops::DataReceiver* dataReceiver() override { return &receiverTap; }
  void typeRead() override {
    if (startDataMessage(currentType())) {
      Msg m;
      m.type = currentType();
      got.push_back(std::move(m));
      return;
    }
    setState(static_cast<StateFn>(&TestViewer::readResult));
  }

 private:
  static void readErr(rdr::InStream& in, Msg& m) {
    m.errorText = in.readStdString8(true);
    m.errorType = in.readStdString8(true);
  }
  bool readResult() {
    rdr::InStream& s = in();
    Msg m;
    m.type = currentType();
    const unsigned kMax = 10240;
    if (m.type == "ServerInit") {
      m.version = s.readU8();
      m.separator = s.readU8();
      m.rootIsFsRoot = s.readU8();
      m.host = s.readStdString32(kMax);
      m.home = s.readStdString32(kMax);
      m.desktop = s.readStdString32(kMax);
    } else if (m.type == "GetRootResult") {
      m.entry = fops::DirEntry::read(s, true);
    } else if (m.type == "DirScanResult") {
      m.entries = fops::readDirEntries(s, false);
      readErr(s, m);
    } else if (m.type == "CreateFolderResult" || m.type == "DeleteFileOrFolderResult" ||
               m.type == "RenameFileOrFolderResult") {
      readErr(s, m);
    } else if (m.type == "UploadFolderResult") {
      m.id = fops::TransferId::read(s);
      if (version == 3) {
        m.extra = s.readStdString32(kMax);
        m.entry = fops::DirEntry::read(s, true);
      }
      m.resultPath = s.readStdString32(kMax);
      readErr(s, m);
    } else if (m.type == "DownloadFileResult") {
      m.id = fops::TransferId::read(s);
      if (version == 3) {
        m.path = s.readStdString32(kMax);
        m.extra = s.readStdString32(kMax);
      }
      m.entry = fops::DirEntry::read(s, true);
      readErr(s, m);
    } else if (m.type == "DownloadFolderResult") {
      m.id = fops::TransferId::read(s);
      if (version == 3) m.totalSize = s.readU64();
      m.entry = fops::DirEntry::read(s, true);
      if (version == 3) m.extra = s.readStdString32(kMax);
      readErr(s, m);
    } else if (m.type == "ReqEntriesResult") {
      m.entries = fops::readDirEntries(s, false);
      m.id = fops::TransferId::read(s);
      if (version == 3) {
        m.path = s.readStdString32(kMax);
        m.extra = s.readStdString32(kMax);
      }
      readErr(s, m);
    }
    setState(nullptr);
    got.push_back(std::move(m));
    return true;
  }
};

// The helper's local side over a folder: requests are recorded and answered
// from the folder, uploads stored with TempFileWriter, downloads read with
// rdr::FileInStream.
class TestLocal : public fops::SFopsProto::Callback, public fops::DirActions {
 public:
  explicit TestLocal(const std::string& root) : root(root) {}

  void attach(fops::SFopsProto* e) {
    engine = e;
    sender = std::make_unique<fops::FileSender>(e, &callback);
    receiver = std::make_unique<fops::FileReceiver>(e, &callback);
  }

  std::string root;
  fops::SFopsProto* engine = nullptr;  // not owned
  RecordingCallback callback;
  std::unique_ptr<fops::FileSender> sender;
  std::unique_ptr<fops::FileReceiver> receiver;
  std::vector<std::string> calls;  // "name(args)" of each request that reached here
  std::vector<bool> sessionActive;
  bool failHome = false;
  bool failCommits = false;

  fops::DataSender* dataSender() override { return sender.get(); }
  fops::DataReceiver* dataReceiver() override { return receiver.get(); }
  fops::DirActions* dirActions() override { return this; }

  bool stableTimes = false;  // entries without times, for byte comparisons

  fops::DirEntry entryOf(const std::string& path, const char* name) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw plat::SystemException("stat", errno);
    fops::DirEntry e;
    e.name.assign(name);
    e.size = uint64_t(st.st_size);
    if (!stableTimes) e.modifyTime = (uint64_t(st.st_mtime) + 11644473600ull) * 10000000ull;
    if (S_ISDIR(st.st_mode)) e.flags |= fops::DirEntry::kDirectory;
    e.setUnixMode(st.st_mode);
    return e;
  }
  std::string abs(const char* rel) const { return *rel ? root + "/" + rel : root; }

  void uploadFile(const fops::TransferId& id, const fops::DirEntry& entry,
                  const char* destDir) override {
    calls.push_back(std::string("uploadFile(") + destDir + ")");
    try {
      auto w = std::make_unique<TempFileWriter>(entry, abs(destDir));
      w->failCommit = failCommits;
      receiver->addFile(id, std::move(w));
    } catch (plat::Exception& e) {
      receiver->cancel(id, false, e);
    }
  }
  void uploadFolder(const fops::TransferId& id, const fops::DirEntry& entry, const char* destDir,
                    const char* extra) override {
    calls.push_back(std::string("uploadFolder(") + destDir + "," + extra + ")");
    plat::String result = fops::joinPath(destDir, entry.name.str());
    mkdir(abs(result.str()).c_str(), 0700);
    engine->UploadFolderResult(id, result.str(), extra, entry, fops::ErrorPair());
  }
  void downloadFile(const fops::TransferId& id, const char* path, const char* extra) override {
    calls.push_back(std::string("downloadFile(") + path + "," + extra + ")");
    const char* slash = strrchr(path, '/');
    fops::DirEntry e;
    try {
      e = entryOf(abs(path), slash ? slash + 1 : path);
      if (e.isDirectory()) throw plat::Exception("Path is a directory");
      auto in = std::make_unique<rdr::FileInStream>(abs(path).c_str(), plat::File::kRead);
      sender->addFile(id, abs(path).c_str(), e.size, std::move(in));
      engine->DownloadFileResult(id, e, path, extra, fops::ErrorPair());
    } catch (plat::Exception& ex) {
      engine->DownloadFileResult(id, e, path, extra, ex);
    }
  }
  void downloadFolder(const fops::TransferId& id, const char* path, const char* extra) override {
    calls.push_back(std::string("downloadFolder(") + path + "," + extra + ")");
    const char* slash = strrchr(path, '/');
    fops::DirEntry e = entryOf(abs(path), slash ? slash + 1 : path);
    e.size = 12345;
    engine->DownloadFolderResult(id, e, extra, fops::ErrorPair());
  }
  void reqEntries(const fops::TransferId& id, const char* path, const char* extra) override {
    calls.push_back(std::string("reqEntries(") + path + "," + extra + ")");
    fops::DirEntries list{entryOf(abs(path), "listed")};
    engine->ReqEntriesResult(id, list, path, extra, fops::ErrorPair());
  }
  bool rootIsFsRoot() override { return false; }
  void setSessionActive(bool active) override { sessionActive.push_back(active); }
  plat::String hostName() override { return plat::String("testhost"); }
  plat::String homeDir() override {
    if (failHome) throw plat::Exception("HOME dir not found");
    return plat::String("home/u");
  }
  plat::String desktopDir() override { return plat::String("home/u/Desktop"); }

  void getRoot() override {
    calls.push_back("getRoot()");
    engine->GetRootResult(entryOf(root, "testhost"));
  }
  void dirScan(const char* path, bool dirs, bool files) override {
    calls.push_back(std::string("dirScan(") + path + "," + (dirs ? "1" : "0") +
                    (files ? "1" : "0") + ")");
    engine->DirScanResult(fops::DirEntries{entryOf(abs(path), "scanned")}, fops::ErrorPair());
  }
  void createFolder(const char* parent, const char* name) override {
    calls.push_back(std::string("createFolder(") + parent + "," + name + ")");
    engine->CreateFolderResult(name, fops::ErrorPair());
  }
  void deleteFileOrFolder(const char* path) override {
    calls.push_back(std::string("deleteFileOrFolder(") + path + ")");
    engine->DeleteFileOrFolderResult(path, fops::ErrorPair());
  }
  void renameFileOrFolder(const char* from, const char* to) override {
    calls.push_back(std::string("renameFileOrFolder(") + from + "," + to + ")");
    engine->RenameFileOrFolderResult(from, to, fops::ErrorPair("rename refused", "System-13"));
  }
};

// A helper engine and a viewer engine joined by a socket pair, each end on
// its own named-message channel, both served by one loop.
class FopsPair {
 public:
  FopsPair() : local(dir.path()) {
    int fds[2];
    os::makeSocketPair(fds);
    helperReader.setIpc(&helperIpc);
    viewerReader.setIpc(&viewerIpc);
    helperIpc.addReader("fops", &helperReader);
    viewerIpc.addReader("fops", &viewerReader);
    local.attach(&helper);
    helperIpc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    viewerIpc.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  }

  // Loop passes until done() holds (a failure after the limit).
  bool runUntil(const std::function<bool()>& done, int limitMs = 20000) {
    return fopstest::runUntil(mgr, done, limitMs);
  }
  // Runs until n more messages reached the viewer.
  bool waitFor(size_t n) {
    return runUntil([&] { return viewer.got.size() >= n; });
  }
  void settle(int passes = 20) {
    for (int i = 0; i < passes; i++)
      mgr.processEvents(5);
  }
  // A session at the given version, its ServerInit received.
  void init(int v = 4) {
    viewer.version = v;
    size_t n = viewer.got.size();
    viewer.clientInit(v);
    waitFor(n + 1);
  }
  // A raw fops message body from the viewer's side.
  void sendRaw(const std::string& body) {
    rdr::OutStreamV4& out = viewerIpc.writeMsg("fops");
    out.writeBytes(body.data(), int(body.size()));
    out.endMsg(true);
  }

  io::FdSelectManager mgr{true};
  zeltest::TempDir dir{"zel-fops"};
  ChannelOwner helperOwner, viewerOwner;
  io::MsgIpc helperIpc{&helperOwner, "filetransfer"};
  io::MsgIpc viewerIpc{&viewerOwner, "viewer"};
  ChannelWriter helperWriter{&helperIpc};
  ChannelWriter viewerWriter{&viewerIpc};
  TestLocal local;
  fops::SFopsProto helper{&helperWriter, &local};
  TestViewer viewer{&viewerWriter};
  EngineReader helperReader{&helper};
  EngineReader viewerReader{&viewer};
};

// Message bodies by hand, for the bytes the engines' writers cannot produce.
class Body {
 public:
  Body& u8(int v) {
    out.writeU8(uint8_t(v));
    return *this;
  }
  Body& u32(uint32_t v) {
    out.writeU32(v);
    return *this;
  }
  Body& u64(uint64_t v) {
    out.writeU64(v);
    return *this;
  }
  Body& s8(const std::string& s) {
    out.writeU8(uint8_t(s.size()));
    out.writeBytes(s.data(), int(s.size()));
    return *this;
  }
  Body& s32(const std::string& s) {
    out.writeU32(uint32_t(s.size()));
    out.writeBytes(s.data(), int(s.size()));
    return *this;
  }
  Body& raw(const std::string& s) {
    out.writeBytes(s.data(), int(s.size()));
    return *this;
  }
  Body& entry(const fops::DirEntry& e) {
    e.write(out);
    return *this;
  }
  std::string str() { return std::string(out.data(), size_t(out.length())); }

 private:
  rdr::MemOutStream out;
};

}  // namespace fopstest
