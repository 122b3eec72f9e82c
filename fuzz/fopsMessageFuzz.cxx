// Fuzz harness of the file-operations readers, both ends. The first byte
// picks the end (bit 0) and where the input is split into two writes; the
// rest is what the peer sends on the channel: "fops" messages into the
// helper's engine (with a local side that answers from memory and moves
// data with the real sender and receiver), or into a viewer's engine that
// reads every result. Nothing the peer sends may abort, leak or read out of
// bounds; a message the engine refuses only closes the channel.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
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
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

namespace {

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
  io::MsgIpc* ipc;
  rdr::OutStreamV4* out = nullptr;
};

class EngineReader : public io::MsgIpc::Reader {
 public:
  EngineReader(io::MsgIpc* channel, fops::FopsProto* engine) : engine(engine) {
    setIpc(channel);
    channel->addReader("fops", this);
  }
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    return engine->readMsg(in);
  }

 private:
  fops::FopsProto* engine;
};

// Uploads kept in memory, capped so that a claimed size cannot grow it.
class MemWriter : public fops::FileWriter {
 public:
  explicit MemWriter(const fops::DirEntry& e) : fops::FileWriter(e), out(256, 1 << 20) {}
  rdr::OutStream& outStream() override { return out; }
  void commit() override {}
  const char* name() const override { return entry_.name.str(); }

 private:
  rdr::MemOutStream out;
};

class NullCallback : public fops::FileCallback {
 public:
  void progress(const fops::TransferId&, uint64_t, uint64_t) override {}
  void finished(const fops::TransferInfo&, int, const plat::Exception&) override {}
};

const std::string kFileData(40000, 'd');

// The helper's engine with a local side that answers from memory.
class MemLocal : public fops::SFopsProto::Callback, public fops::DirActions {
 public:
  explicit MemLocal(fops::FopsProto::Writer* w)
      : helper(w, this), engine(&helper), sender(&helper, &cb), receiver(&helper, &cb) {}

  fops::SFopsProto helper;

  fops::DataSender* dataSender() override { return &sender; }
  fops::DataReceiver* dataReceiver() override { return &receiver; }
  fops::DirActions* dirActions() override { return this; }
  static fops::DirEntry entry(const char* name, uint64_t size) {
    fops::DirEntry e;
    e.name.assign(name);
    e.size = size;
    e.setUnixMode(0100644);
    return e;
  }
  void uploadFile(const fops::TransferId& id, const fops::DirEntry& e, const char*) override {
    try {
      receiver.addFile(id, std::make_unique<MemWriter>(e));
    } catch (plat::Exception& ex) {
      receiver.cancel(id, false, ex);
    }
  }
  void uploadFolder(const fops::TransferId& id, const fops::DirEntry& e, const char* destDir,
                    const char* extra) override {
    plat::String path = fops::joinPath(destDir, e.name.str());
    engine->UploadFolderResult(id, path.str(), extra, e, fops::ErrorPair());
  }
  void downloadFile(const fops::TransferId& id, const char* path, const char* extra) override {
    fops::DirEntry e = entry("f", kFileData.size());
    try {
      sender.addFile(id, path, e.size,
                     std::make_unique<rdr::MemInStream>(kFileData.data(), int(kFileData.size())));
      engine->DownloadFileResult(id, e, path, extra, fops::ErrorPair());
    } catch (plat::Exception& ex) {
      engine->DownloadFileResult(id, e, path, extra, ex);
    }
  }
  void downloadFolder(const fops::TransferId& id, const char*, const char* extra) override {
    engine->DownloadFolderResult(id, entry("d", 5), extra, fops::ErrorPair());
  }
  void reqEntries(const fops::TransferId& id, const char* path, const char* extra) override {
    engine->ReqEntriesResult(id, fops::DirEntries{entry("a", 1), entry("b", 2)}, path, extra,
                             fops::ErrorPair());
  }
  bool rootIsFsRoot() override { return true; }
  void setSessionActive(bool) override {}
  plat::String hostName() override { return plat::String("host"); }
  plat::String homeDir() override { return plat::String("home"); }
  plat::String desktopDir() override { return plat::String(); }
  void getRoot() override { engine->GetRootResult(entry("host", 0)); }
  void dirScan(const char*, bool, bool) override {
    engine->DirScanResult(fops::DirEntries{entry("x", 1)}, fops::ErrorPair());
  }
  void createFolder(const char* p, const char*) override {
    engine->CreateFolderResult(p, fops::ErrorPair());
  }
  void deleteFileOrFolder(const char* p) override {
    engine->DeleteFileOrFolderResult(p, fops::ErrorPair("refused", "System-13"));
  }
  void renameFileOrFolder(const char* a, const char* b) override {
    engine->RenameFileOrFolderResult(a, b, fops::ErrorPair());
  }

 private:
  fops::SFopsProto* engine;  // the helper above
  NullCallback cb;
  fops::FileSender sender;
  fops::FileReceiver receiver;
};

// The viewer's end: every result is read as the viewer reads it, at the
// version its first byte of input chose.
class ViewerEngine : public fops::FopsProto {
 public:
  ViewerEngine(Writer* w, int version)
      : fops::FopsProto(w), version(version), sender(this, &cb), receiver(this, &cb) {}

 protected:
  fops::DataSender* dataSender() override { return &sender; }
  fops::DataReceiver* dataReceiver() override { return &receiver; }
  void typeRead() override {
    if (startDataMessage(currentType())) return;
    setState(static_cast<StateFn>(&ViewerEngine::readResult));
  }

 private:
  bool readResult() {
    rdr::InStream& s = in();
    std::string t = currentType();
    const unsigned kMax = 10240;
    auto err = [&] {
      s.readString8(true);
      s.readString8(true);
    };
    if (t == "ServerInit") {
      s.readU8();
      s.readU8();
      s.readU8();
      s.readString32(kMax, true);
      s.readString32(kMax, true);
      s.readString32(kMax, true);
    } else if (t == "GetRootResult") {
      fops::DirEntry::read(s, true);
    } else if (t == "DirScanResult") {
      fops::readDirEntries(s, false);
      err();
    } else if (t == "DownloadFileResult") {
      fops::TransferId::read(s);
      if (version == 3) {
        s.readString32(kMax, true);
        s.readString32(kMax, true);
      }
      fops::DirEntry e = fops::DirEntry::read(s, true);
      err();
      // Take the offered file as a download, so chunks have a receiver.
      if (e.name.get()) {
        try {
          receiver.addFile(fops::TransferId(1, 1), std::make_unique<MemWriter>(e));
        } catch (plat::Exception& ex) {
          receiver.cancel(fops::TransferId(1, 1), false, ex);
        }
      }
    } else if (t == "ReqEntriesResult") {
      fops::readDirEntries(s, false);
      fops::TransferId::read(s);
      if (version == 3) {
        s.readString32(kMax, true);
        s.readString32(kMax, true);
      }
      err();
    }
    setState(nullptr);
    return true;
  }

  int version;
  NullCallback cb;
  fops::FileSender sender;
  fops::FileReceiver receiver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket buffers hold the whole input, so the writes never block.
  if (size < 1 || size > 65537) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const size_t split = body * (data[0] >> 1) / 127;
  {
    int fds[2];
    os::makeSocketPair(fds);
    io::MsgIpc channel(nullptr, "filetransfer");
    ChannelWriter writer(&channel);
    std::unique_ptr<ViewerEngine> viewer;
    std::unique_ptr<MemLocal> local;
    fops::FopsProto* engine;
    if (data[0] & 1) {
      viewer = std::make_unique<ViewerEngine>(&writer, (data[0] & 2) ? 3 : 4);
      engine = viewer.get();
    } else {
      local = std::make_unique<MemLocal>(&writer);
      engine = &local->helper;
    }
    {
      EngineReader reader(&channel, engine);
      channel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
      fuzz::writeInTwoAndClose(loop, fds[1], data + 1, body, split);
    }
  }
  fuzz::drain(loop);
  return 0;
}
