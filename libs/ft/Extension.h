#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "ft/MsgHandler.h"
#include "plat/Mutex.h"
#include "rfb/Extension.h"

namespace plat {
class BoolParameter;
}

namespace ft {

class DownloadManager;
class MsgReader;
class MsgWriter;
class ShareProxy;
class UploadManager;
class Extension;

// Makes the managers that serve the connections of an extension, so that
// each user of the extension chooses their classes.
class ConnectionManager {
 public:
  virtual ~ConnectionManager();
  virtual UploadManager* createUploadManager(Extension* ext, rfb::Connection* conn) = 0;
  virtual DownloadManager* createDownloadManager(Extension* ext, rfb::Connection* conn) = 0;
  // The connection is gone: takes both back (either may be null).
  virtual void releaseManagers(UploadManager* upload, DownloadManager* download) = 0;
};

// Told of shares the peers advertise and of share proxies coming and going.
class ShareListener {
 public:
  virtual ~ShareListener();
  virtual void shareAdvertised(uint32_t shareId, uint32_t flags) = 0;
  virtual void shareProxyAdded(ShareProxy* proxy) = 0;
  virtual void shareProxyRemoved(ShareProxy* proxy) = 0;
};

// Told when the peer of a connection switches the extension on or off.
class ConnectionObserver {
 public:
  virtual ~ConnectionObserver();
  virtual void connectionEnabled(rfb::Connection* conn, bool enabled) = 0;
};

// An RFB extension carrying the share protocol on any number of
// connections: per connection a PDU reader and writer and, on demand, the
// managers of both directions; the write pump that turns their queued work
// into PDUs whenever the connection can take output; and the current share
// proxy.
class Extension : public rfb::Extension, public MsgHandler {
 public:
  class ShareIteratorCallback {
   public:
    virtual ~ShareIteratorCallback();
    virtual void visit(ShareProxy* proxy) = 0;
  };

  Extension();
  ~Extension() override;
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

  // Not owned; every user sets it right after construction.
  void setConnectionManager(ConnectionManager* manager) { connectionManager_ = manager; }

  // rfb::Extension
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  void writable(rfb::Connection& conn) override;
  void enabledChanged(rfb::Connection& conn, bool enabled) override;
  void peerExtensionEnabled(rfb::Connection& conn, const char* name, bool enabled) override;

  // Asks for the connection's pending PDUs to be written.
  void scheduleWriteMsg(rfb::Connection* conn);
  MsgWriter* getWriter(rfb::Connection* conn);
  // Made through the connection manager on first use; null without an
  // entry or a connection manager.
  DownloadManager* getDownloadManager(rfb::Connection* conn);
  UploadManager* getUploadManager(rfb::Connection* conn);
  bool hasConnection(rfb::Connection* conn) const { return connections_.count(conn) != 0; }

  void addShareListener(ShareListener* l);
  void removeShareListener(ShareListener* l);
  void addConnectionObserver(ConnectionObserver* o);
  void removeConnectionObserver(ConnectionObserver* o);

  // The current share proxy with a reference for the caller, or null.
  ShareProxy* getShareProxy();
  // Keeps the caller's reference to proxy (may be null).
  void setShareProxy(ShareProxy* proxy);
  // The proxy is going away.
  void removeShareProxy(ShareProxy* proxy);
  void forEachShareProxy(DownloadManager* manager, ShareIteratorCallback& cb);
  // The manager is going away: its proxies forget it.
  void orphanShareProxies(DownloadManager* manager);

  void offerShareToAll(UploadManager* manager);
  void withdrawShareFromAll(UploadManager* manager, uint32_t shareId);
  bool hasActiveTransfers(rfb::Connection* conn);

  // MsgHandler
  void handleShareCtrl(rfb::Connection& conn, uint32_t shareId, uint8_t code,
                       uint32_t flags) override;
  void handleReqShare(rfb::Connection& conn, uint32_t shareId, const char* relName,
                      uint32_t depth) override;
  void handleShareDataEOF(rfb::Connection& conn, uint32_t shareId) override;
  void handleShareData(rfb::Connection& conn, uint32_t shareId,
                       plat::SharedPtr<FileMetadata> entry) override;
  void handleReqFile(rfb::Connection& conn, const char* name, FileIds ids, uint64_t byteLimit,
                     uint64_t start, uint64_t end, uint8_t flags) override;
  void handleUpdateByteLimit(rfb::Connection& conn, FileIds ids, uint64_t byteLimit) override;
  void handleFileData(rfb::Connection& conn, FileIds ids, const uint8_t* bytes,
                      int count) override;
  void handleFileEOF(rfb::Connection& conn, FileIds ids) override;
  void handleFileError(rfb::Connection& conn, FileIds ids, const char* message) override;
  void handleAbortFile(rfb::Connection& conn, FileIds ids) override;
  void handleReleaseShare(rfb::Connection& conn, uint32_t shareId) override;

  static plat::BoolParameter& prioritiseFileTransferParam();

 protected:
  virtual void connectionAdded(rfb::Connection* conn);
  virtual void connectionRemoved(rfb::Connection* conn);

 private:
  struct Entry {
    DownloadManager* download = nullptr;  // owned by the connection manager
    UploadManager* upload = nullptr;      // owned by the connection manager
    std::unique_ptr<MsgReader> reader;
    std::unique_ptr<MsgWriter> writer;
    bool writePending = false;
  };
  void pump(rfb::Connection* conn);
  // The uploads' part of a pump: PDUs while the output has room.
  bool serviceUploads(rfb::Connection* conn, UploadManager* um);

  ConnectionManager* connectionManager_ = nullptr;  // not owned
  std::map<rfb::Connection*, Entry> connections_;
  ShareProxy* currentProxy_ = nullptr;  // one reference
  std::set<ShareProxy*> proxies_;       // not owned
  std::set<ShareListener*> listeners_;  // not owned
  std::set<ConnectionObserver*> observers_;  // not owned
  plat::Mutex connectionMutex_;
  plat::Mutex proxyMutex_;
};

}  // namespace ft
