#pragma once

// The download side of a printer connection: every share a viewer announces
// on the "Printing" extension is fetched at once into temporary files, one
// file at a time and lowest share number first, and handed whole to the
// connection manager; no share proxy is ever made.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ft/DownloadManager.h"
#include "plat/SharedPtr.h"

namespace plat {
class TempFile;
}

namespace print {

class PrintDownloadMgr;

// One file of a share as it was downloaded.
struct PendingFile {
  std::string name;
  uint64_t size = 0;
  plat::SharedPtr<plat::TempFile> file;
};

// A share whose files are being or have been downloaded. Dropping it deletes
// its temporary files.
struct PendingShare {
  std::vector<PendingFile> files;
  uint32_t flags = 0;
};

// The connection manager's side of the downloads.
class PrintDownloadCallback {
 public:
  virtual ~PrintDownloadCallback();
  // False cancels the running download.
  virtual bool progress(rfb::Connection* conn, uint64_t received, uint64_t total) = 0;
  virtual void shareDownloaded(rfb::Connection* conn, uint32_t number,
                               const PendingShare& share) = 0;
  virtual void shareWithdrawn(rfb::Connection* conn, uint32_t number) = 0;
};

// One file being received into its temporary file. It deletes itself when
// it is closed.
class PrintStream : public ft::DownloadManager::Stream {
 public:
  struct Key {
    uint32_t number = 0;
    uint32_t index = 0;
  };

  class Callback {
   public:
    virtual ~Callback();
    virtual bool bytesReceived(uint64_t count) = 0;
    virtual void streamCompleted(PrintStream* stream, const char* error) = 0;
    virtual void streamCancelled(PrintStream* stream) = 0;
    virtual void streamDeleted(PrintStream* stream) = 0;
    // Empty when there is no such file.
    virtual std::string filePath(Key key) = 0;
  };

  // callback: not owned; cleared with clearCallback when it goes first.
  static PrintStream* create(PrintDownloadMgr* manager, Key key, Callback* callback,
                             uint64_t expectedSize);
  ~PrintStream() override;

  uint64_t byteLimit() override { return ~uint64_t(0); }
  void dataReady(const uint8_t* bytes, int length) override;
  void close(const char* text) override;

  void clearCallback() { callback_ = nullptr; }
  Key key() const { return key_; }
  uint64_t bytesReceived() const { return bytesReceived_; }

 private:
  PrintStream(Key key, Callback* callback, uint64_t expectedSize);

  Key key_;
  std::string path_;
  int fd_ = -1;         // owned
  Callback* callback_;  // not owned
  uint64_t bytesReceived_ = 0;
  uint64_t expectedSize_;
  bool failed_ = false;
};

class PrintDownloadMgr : public ft::DownloadManager, private PrintStream::Callback {
 public:
  enum State { IDLE = 0, DOWNLOADING = 1, DOWNLOADED = 2 };

  // A printer's information file is a few lines: larger files are refused,
  // so that a viewer cannot fill the server's disk through printing.
  static constexpr uint64_t kMaxFileSize = 64 * 1024;

  // ext, conn, callback: not owned; outlive the manager.
  PrintDownloadMgr(ft::Extension* ext, rfb::Connection* conn, PrintDownloadCallback* callback);
  ~PrintDownloadMgr() override;

  void shareAdvertised(uint32_t number, uint32_t flags) override;
  void shareEnded(uint32_t number) override;
  void shareWithdrawn(uint32_t number) override;
  void activate() override {}
  void deactivate() override {}

  State downloadState() const { return dlState_; }
  size_t pendingCount() const { return pending_.size(); }

 private:
  bool startDownloading();
  bool queueDownload();
  bool downloadNext();
  bool downloaded();
  void removeFinishedPrintShare();

  bool bytesReceived(uint64_t count) override;
  void streamCompleted(PrintStream* stream, const char* error) override;
  void streamCancelled(PrintStream* stream) override;
  void streamDeleted(PrintStream* stream) override;
  std::string filePath(PrintStream::Key key) override;

  PrintDownloadCallback* callback_;  // not owned
  State dlState_ = IDLE;
  PrintStream* stream_ = nullptr;  // not owned: deletes itself when closed
  std::map<uint32_t, PendingShare> pending_;
  uint64_t received_ = 0;
  uint64_t total_ = 0;
  uint32_t number_ = 0;
  uint32_t index_ = 0;
};

}  // namespace print
