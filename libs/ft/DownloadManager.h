#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ft/MsgHandler.h"
#include "plat/Exception.h"
#include "plat/Mutex.h"
#include "plat/SharedPtr.h"

namespace plat {
class IntParameter;
}
namespace rfb {
class Connection;
}

namespace ft {

class Extension;
class FileMetadata;

// The sink side of the share protocol on one connection: follows the share
// the peer advertises, keeps its listing, requests files, feeds their bytes
// to streams and grants the peer more as the streams make room. It never
// writes on its own: its write steps run from the extension's pump.
class DownloadManager {
 public:
  // The consumer of one file's bytes.
  class Stream {
   public:
    // Thrown by dataReady to cancel the download.
    class CancelledException : public plat::Exception {
     public:
      explicit CancelledException(const char* message) noexcept : plat::Exception(message) {}
    };

    virtual ~Stream();
    // Absolute offset up to which the stream can take data now; all ones
    // means no limit.
    virtual uint64_t byteLimit() = 0;
    // The next bytes of the file.
    virtual void dataReady(const uint8_t* bytes, int length) = 0;
    // Ended: empty text when the file arrived whole, else why it did not.
    virtual void close(const char* text) = 0;

    int64_t startTime = 0;
    uint64_t received = 0;
    // Last byte limit written to the peer; the offset the file starts at.
    uint64_t granted = 0;
    uint64_t start = 0;
    // End of the range asked for (all ones: the whole file).
    uint64_t end = ~uint64_t(0);
  };

  // ext, conn: not owned; outlive the manager.
  DownloadManager(Extension* ext, rfb::Connection* conn);
  virtual ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  virtual bool writeShareRequest();
  virtual void queueRelease(uint32_t shareId);
  virtual bool writeReleases();
  virtual void requestDownload(FileIds ids, const char* relName, uint64_t start, uint64_t end);
  virtual bool writeFileRequests();
  virtual bool writeByteLimits();
  virtual bool writeAborts();
  virtual void addShareEntry(plat::SharedPtr<FileMetadata> entry);
  virtual void shareAdvertised(uint32_t shareId, uint32_t flags);
  virtual void shareEnded(uint32_t shareId);
  virtual void shareWithdrawn(uint32_t shareId);
  virtual void activate();
  virtual void deactivate();

  // stream: not owned; stays registered until its close.
  void addStream(FileIds ids, Stream* stream);
  void cancel(FileIds ids);
  void dataReady(FileIds ids, const uint8_t* bytes, int length);
  void fileError(FileIds ids, const char* message);
  bool hasActiveDownloads();
  Stream* findStream(FileIds ids);

  const std::vector<plat::SharedPtr<FileMetadata>>& listing() const { return listing_; }
  uint32_t shareId() const { return shareId_; }
  uint32_t shareFlags() const { return shareFlags_; }
  int state() const { return state_; }
  Extension* extension() const { return ext_; }
  rfb::Connection* connection() const { return conn_; }

  static plat::IntParameter& lowWaterMarkParam();

 protected:
  // Removes the stream and its request and closes it with text; false when
  // there is none. Called with the mutex held.
  bool endStream(FileIds ids, const char* text);

  struct Request {
    std::string relName;
    uint64_t start = 0;
    uint64_t end = 0;
  };

  std::vector<plat::SharedPtr<FileMetadata>> listing_;
  uint32_t shareId_ = 0;
  uint32_t shareFlags_ = 0;
  int state_ = 0;
  std::set<uint32_t> releases_;
  std::set<FileIds> aborts_;
  std::map<FileIds, Request> requests_;
  plat::Mutex mutex_;
  std::map<FileIds, Stream*> streams_;  // not owned
  Extension* ext_;                      // not owned
  rfb::Connection* conn_;               // not owned; null once going

 private:
  void writeAbortNow(FileIds ids);
};

// A counted snapshot of a share received from a peer, through which others
// fetch its files; the last release lets the share go.
class ShareProxy : public std::vector<plat::SharedPtr<FileMetadata>> {
 public:
  // mgr: not owned; must be set.
  explicit ShareProxy(DownloadManager* mgr);
  virtual ~ShareProxy();
  ShareProxy(const ShareProxy&) = delete;
  ShareProxy& operator=(const ShareProxy&) = delete;

  void addRef();
  void release();
  // The manager went away.
  void orphan() { manager_ = nullptr; }

  DownloadManager* manager() const { return manager_; }
  Extension* extension() const { return ext_; }
  uint32_t shareFlags() const { return shareFlags_; }
  uint32_t shareId() const { return shareId_; }
  uint32_t nextFileId = 0;

 private:
  DownloadManager* manager_;  // not owned
  Extension* ext_;            // not owned
  uint32_t shareFlags_;
  uint32_t shareId_;
  uint32_t refs_ = 1;
};

}  // namespace ft
