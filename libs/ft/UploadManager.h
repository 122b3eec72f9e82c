#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ft/MsgHandler.h"
#include "plat/Mutex.h"

namespace rdr {
class InStream;
}
namespace rfb {
class Connection;
}

namespace ft {

class Extension;
class FileProxy;

// The source side of the share protocol for all connections of one
// extension: owns the share this end offers (in versions, so a sink can
// still fetch what it listed after a newer one was offered), advertises and
// lists it, and serves file requests within the sink's byte limits. It
// writes only when the extension's pump asks it to.
class UploadManager {
 public:
  // ext: not owned; outlives the manager.
  explicit UploadManager(Extension* ext);
  virtual ~UploadManager();
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;

  // 0: the next share id. Returns the id.
  virtual uint32_t newShare(uint32_t shareId, uint32_t flags);
  virtual void finishShare();
  // True when the version was erased.
  virtual bool releaseShare(rfb::Connection* conn, uint32_t shareId);
  virtual void forgetConnection(rfb::Connection* conn);
  virtual void withdrawShare(rfb::Connection* conn, uint32_t shareId);

  // Owned from now on.
  void addFile(std::unique_ptr<FileProxy> file);
  bool isShareEmpty();
  uint32_t currentShareId() const { return currentShareId_; }
  Extension* extension() const { return ext_; }

  void offerShare(rfb::Connection* conn);
  bool requestShare(rfb::Connection* conn, uint32_t shareId, const char* relName,
                    uint32_t depth);
  bool requestFile(rfb::Connection* conn, const char* name, FileIds ids, uint64_t byteLimit,
                   uint64_t start, uint64_t end, uint8_t flags);
  void updateByteLimit(rfb::Connection* conn, FileIds ids, uint64_t byteLimit);
  bool abortUpload(rfb::Connection* conn, FileIds ids, bool cancel, const char* message);
  void closeUploads(rfb::Connection* conn);
  bool hasUploads() const { return !uploads_.empty(); }

  // The write pass, in this order.
  bool withdrawalPending(rfb::Connection* conn) const;
  void sendWithdrawals(rfb::Connection* conn);
  bool shareDataPending(rfb::Connection* conn);
  void sendShareUpdates(rfb::Connection* conn);
  bool uploadsReady(rfb::Connection* conn);
  bool serviceConnection(rfb::Connection* conn);

 protected:
  struct Upload {
    std::string name;
    std::unique_ptr<rdr::InStream> stream;
    FileIds ids;
    uint64_t position = 0;
    uint64_t limit = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    std::string error;
    bool hasError = false;
    bool paused = false;
    int compression = -1;
  };
  using UploadList = std::list<std::unique_ptr<Upload>>;

  struct Version {
    uint32_t flags = 0;
    std::vector<std::unique_ptr<FileProxy>> files;
    std::set<rfb::Connection*> connections;
  };
  struct ShareState {
    int state = 0;
    uint32_t shareId = 0;
    std::string relName;
    uint32_t depth = 0;
    size_t entriesSent = 0;
  };

  Version& version(uint32_t shareId);
  bool serviceUpload(rfb::Connection* conn, UploadList::iterator it);
  // Unlinks (not cancel) or strips the stream of (cancel) the upload.
  void closeUpload(rfb::Connection* conn, UploadList::iterator it, bool cancel,
                   const char* message);
  UploadList::iterator findUpload(rfb::Connection* conn, FileIds ids);

  Extension* ext_;  // not owned
  uint32_t currentShareId_ = 0;
  uint32_t nextShareId_ = 1;
  bool shareComplete_ = true;
  std::map<uint32_t, Version> versions_;
  plat::Mutex historyMutex_;
  std::map<rfb::Connection*, ShareState> shareStates_;
  std::map<rfb::Connection*, std::set<uint32_t>> withdrawals_;
  std::map<rfb::Connection*, UploadList> uploads_;
};

}  // namespace ft
