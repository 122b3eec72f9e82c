/*
 * Ties the transfer managers of each connection to its message reader and writer. Each entry in
 * connections_ holds these four and a flag for pending output. The handlers pass incoming messages
 * to the download or upload manager, and several then schedule a pump, in which both managers
 * write what they have queued. The extension also holds the current share proxy: proxyMutex_
 * guards the proxies, connectionMutex_ the listeners and observers. A call into a manager,
 * listener or observer may remove the connection, so entries are looked up again after such calls
 * instead of keeping iterators.
 */
#include "ft/Extension.h"

#include <string>
#include <vector>

#include "ft/DownloadManager.h"
#include "ft/FileMetadata.h"
#include "ft/MsgReader.h"
#include "ft/MsgWriter.h"
#include "ft/UploadManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/OutStream.h"
#include "rfb/Connection.h"

namespace ft {

namespace {

plat::LogSrc vlog("ftExtension");

plat::BoolParameter prioritiseParam("PrioritiseFileTransfer",
                                    "Prioritise file transfer over other network traffic", false);

// Clears the manager pointer of each proxy visited, so that the proxy's destructor does not call a
// manager that is gone.
class OrphanCallback : public Extension::ShareIteratorCallback {
 public:
  void visit(ShareProxy* proxy) override { proxy->orphan(); }
};

}  // namespace

ConnectionManager::~ConnectionManager() = default;
ShareListener::~ShareListener() = default;
ConnectionObserver::~ConnectionObserver() = default;
Extension::ShareIteratorCallback::~ShareIteratorCallback() = default;

plat::BoolParameter& Extension::prioritiseFileTransferParam() {
  return prioritiseParam;
}

Extension::Extension() = default;

// Every connection was removed before (enabledChanged or
// peerExtensionEnabled); what is left is freed without handing back.
Extension::~Extension() = default;

bool Extension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  auto it = connections_.find(&conn);
  if (it == connections_.end()) throw plat::Exception("readMsg: unknown connection");
  return it->second.reader->readMsg(is);
}

void Extension::scheduleWriteMsg(rfb::Connection* conn) {
  auto it = connections_.find(conn);
  // Scheduling for an unknown connection is a caller's error and throws, whereas pump, reached
  // from writable as well, just returns.
  if (it == connections_.end()) throw plat::Exception("scheduleWriteMsg: unknown connection");
  // After a pump that produced output the drain notification runs it again;
  // output that already went out brings no such notification.
  if (!prioritiseParam.getTypedValue() && it->second.writePending && conn->hasStreams() &&
      conn->getOutStream().unflushedBytes() > 0)
    return;
  // Reached when transfers are prioritised, the last pass found nothing to do, the connection has
  // no streams, or its output has drained. With writePending set and 0 bytes unflushed, the pump
  // must run here.
  pump(conn);
}

void Extension::writable(rfb::Connection& conn) {
  pump(&conn);
}

void Extension::pump(rfb::Connection* conn) {
  if (!connections_.count(conn)) return;
  bool outstanding = false;
  if (DownloadManager* dm = getDownloadManager(conn)) {
    // Five separate results, because a chain of || would stop at the first true one and skip the
    // remaining steps. Requests come before byte limits, as writeByteLimits passes over ids whose
    // request is still queued.
    const bool a = dm->writeAborts();
    const bool b = dm->writeReleases();
    const bool c = dm->writeShareRequest();
    const bool d = dm->writeFileRequests();
    const bool e = dm->writeByteLimits();
    outstanding = a || b || c || d || e;
  }
  // Looked up only now: if a download step removed the connection, this gives null and the uploads
  // are skipped.
  if (UploadManager* um = getUploadManager(conn)) {
    if (um->withdrawalPending(conn)) {
      um->sendWithdrawals(conn);
      outstanding = true;
    }
    if (um->shareDataPending(conn)) {
      um->sendShareUpdates(conn);
      outstanding = true;
    }
    // serviceUploads stands left of the ||, so it runs even when outstanding is already true.
    if (um->uploadsReady(conn)) outstanding = serviceUploads(conn, um) || outstanding;
  }
  // A step may have removed the connection; a stale flag must not outlive it.
  auto it = connections_.find(conn);
  // True means this pass found work, even if all of it was written. scheduleWriteMsg then holds
  // back while that output is still unflushed.
  if (it != connections_.end()) it->second.writePending = outstanding;
}

bool Extension::serviceUploads(rfb::Connection* conn, UploadManager* um) {
  // One PDU a pass would cost a pass of the event loop per 16 KiB: the
  // pass goes on while the output keeps up, within a budget that leaves
  // the connection's other messages their turn. What a pass writes goes
  // ahead of the screen update the viewer asks for next: 128 KiB made an
  // update on loopback take four times as long as on an idle connection,
  // two PDUs a pass keep it near twice at the same throughput.
  constexpr uint64_t kPassBudget = 32 * 1024;
  constexpr int kBacklog = 16384;
  // Without streams there is no output to measure, so a pass is a single call.
  if (!conn->hasStreams()) return um->serviceConnection(conn);
  MsgWriter* w = getWriter(conn);
  rdr::OutStream& os = conn->getOutStream();
  const uint64_t first = os.length();
  bool wrote = false;
  // From here each way out must call endDeferredFlush, unless the connection is gone and its
  // writer with it.
  w->deferFlush();
  try {
    while (um->serviceConnection(conn)) {
      wrote = true;
      // The writer was freed with the connection's entry, so neither it nor the stream may be
      // touched any more.
      if (!connections_.count(conn)) return true;
      const uint64_t now = os.length();
      // The budget is checked after each write. Starting at 1000, a length of 17400 gives 16400
      // and the loop goes on; 33800 gives 32800, which is over 32768, and it stops. now < first
      // catches a length that went backwards, where the subtraction would wrap.
      if (now < first || now - first >= kPassBudget || os.unflushedBytes() > kBacklog) break;
      if (!um->uploadsReady(conn)) break;
    }
  } catch (...) {
    // The first failure is the one to report.
    try {
      // Deferral is ended on failure too, or later output would stay held back. A second exception
      // from this call is swallowed.
      if (connections_.count(conn)) w->endDeferredFlush();
    } catch (...) {
    }
    throw;
  }
  w->endDeferredFlush();
  return wrote;
}

// Asserts that the connection is known, unlike the manager getters, which return null. The writer
// belongs to the entry, so the pointer is good only until connectionRemoved.
MsgWriter* Extension::getWriter(rfb::Connection* conn) {
  auto cit = connections_.find(conn);
  PLAT_ASSERT_RAISE(cit != connections_.end());
  return cit->second.writer.get();
}

// Makes the manager at the first call and keeps it in the entry. Null for an unknown connection or
// when no connectionManager_ is set, so callers check the result.
DownloadManager* Extension::getDownloadManager(rfb::Connection* conn) {
  auto it = connections_.find(conn);
  if (it == connections_.end()) return nullptr;
  if (!it->second.download && connectionManager_)
    it->second.download = connectionManager_->createDownloadManager(this, conn);
  return it->second.download;
}

// Works like getDownloadManager. Entries of several connections may hold the same upload manager,
// which is why offerShareToAll and withdrawShareFromAll search by manager.
UploadManager* Extension::getUploadManager(rfb::Connection* conn) {
  auto it = connections_.find(conn);
  if (it == connections_.end()) return nullptr;
  if (!it->second.upload && connectionManager_)
    it->second.upload = connectionManager_->createUploadManager(this, conn);
  return it->second.upload;
}

void Extension::addShareListener(ShareListener* l) {
  plat::MutexLocker lock(connectionMutex_);
  // Listeners are kept as plain pointers in a set: adding one twice registers it once, and it must
  // be removed before it is destroyed.
  listeners_.insert(l);
}

void Extension::removeShareListener(ShareListener* l) {
  plat::MutexLocker lock(connectionMutex_);
  listeners_.erase(l);
}

void Extension::addConnectionObserver(ConnectionObserver* o) {
  plat::MutexLocker lock(connectionMutex_);
  observers_.insert(o);
}

void Extension::removeConnectionObserver(ConnectionObserver* o) {
  plat::MutexLocker lock(connectionMutex_);
  observers_.erase(o);
}

ShareProxy* Extension::getShareProxy() {
  plat::MutexLocker lock(proxyMutex_);
  // The reference is added under the lock, so setShareProxy on another thread can't give up the
  // last one in between. The caller must release a proxy that isn't null.
  if (currentProxy_) currentProxy_->addRef();
  return currentProxy_;
}

// Takes over the caller's reference to the new proxy; null leaves no current proxy.
void Extension::setShareProxy(ShareProxy* proxy) {
  ShareProxy* old;
  {
    plat::MutexLocker lock(proxyMutex_);
    old = currentProxy_;
    currentProxy_ = proxy;
    if (proxy) proxies_.insert(proxy);
  }
  {
    plat::MutexLocker lock(connectionMutex_);
    // A copy, so that a listener may remove itself or others from within its callback.
    std::vector<ShareListener*> ls(listeners_.begin(), listeners_.end());
    for (ShareListener* l : ls) {
      if (old) l->shareProxyRemoved(old);
      if (proxy) l->shareProxyAdded(proxy);
    }
  }
  // Released last, so the listeners still saw a live object. This may delete it, and its
  // destructor then calls removeShareProxy.
  if (old) old->release();
}

// Called from the proxy's destructor, so the pointer is only forgotten and not released.
void Extension::removeShareProxy(ShareProxy* proxy) {
  plat::MutexLocker lock(proxyMutex_);
  if (currentProxy_ == proxy) currentProxy_ = nullptr;
  proxies_.erase(proxy);
}

void Extension::forEachShareProxy(DownloadManager* manager, ShareIteratorCallback& cb) {
  plat::MutexLocker lock(proxyMutex_);
  // Walks a copy, since a callback may let go of a proxy and so change the set.
  std::vector<ShareProxy*> copy(proxies_.begin(), proxies_.end());
  for (ShareProxy* p : copy)
    if (p->manager() == manager) cb.visit(p);
}

void Extension::orphanShareProxies(DownloadManager* manager) {
  // forEachShareProxy and setShareProxy lock this mutex again on the same thread, so it has to be
  // recursive.
  plat::MutexLocker lock(proxyMutex_);
  OrphanCallback orphan;
  // Must be worked out before the orphaning, after which manager() is null and the comparison
  // would fail. Dropping the current proxy comes last, so that its destructor finds no manager to
  // call.
  const bool current = currentProxy_ && currentProxy_->manager() == manager;
  forEachShareProxy(manager, orphan);
  if (current) setShareProxy(nullptr);
}

void Extension::offerShareToAll(UploadManager* manager) {
  // The connections are collected first and each is checked again before use, because offering may
  // remove entries and break a walk over the map itself.
  std::vector<rfb::Connection*> conns;
  for (auto& [conn, entry] : connections_)
    if (entry.upload == manager) conns.push_back(conn);
  for (rfb::Connection* conn : conns) {
    if (!connections_.count(conn)) continue;
    try {
      manager->offerShare(conn);
    } catch (plat::Exception& e) {
      // When closeOnException returns true the exception goes on to the caller; when false, the
      // loop carries on with the next connection.
      if (conn->closeOnException(e)) throw;
    }
  }
}

void Extension::withdrawShareFromAll(UploadManager* manager, uint32_t shareId) {
  // Collected and checked again as in offerShareToAll, but an exception from withdrawShare is not
  // caught here.
  std::vector<rfb::Connection*> conns;
  for (auto& [conn, entry] : connections_)
    if (entry.upload == manager) conns.push_back(conn);
  for (rfb::Connection* conn : conns)
    if (connections_.count(conn)) manager->withdrawShare(conn, shareId);
}

bool Extension::hasActiveTransfers(rfb::Connection* conn) {
  // For an unknown connection both getters give null, and the answer is false.
  DownloadManager* dm = getDownloadManager(conn);
  UploadManager* um = getUploadManager(conn);
  if (dm && dm->hasActiveDownloads()) return true;
  return um ? um->hasUploads() : false;
}

void Extension::enabledChanged(rfb::Connection& conn, bool enabled) {
  // Only switching off acts here; an entry is made in peerExtensionEnabled, once the peer has
  // enabled the extension as well.
  if (!enabled) connectionRemoved(&conn);
}

void Extension::peerExtensionEnabled(rfb::Connection& conn, const char* extName, bool enabled) {
  const char* own = name();
  // News about other extensions is ignored; only a matching name counts.
  if (!own || !extName || std::string(own) != extName) return;
  if (enabled) {
    // A second enable must not replace the reader and writer in the middle
    // of their compression streams.
    if (connections_.count(&conn)) return;
    // Comes before the observers are told, so that they find the entry with its writer and
    // managers.
    connectionAdded(&conn);
    plat::MutexLocker lock(connectionMutex_);
    std::vector<ConnectionObserver*> os(observers_.begin(), observers_.end());
    for (ConnectionObserver* o : os)
      o->connectionEnabled(&conn, true);
  } else {
    {
      // Observers are told while the connection still has its entry; it is removed only below.
      plat::MutexLocker lock(connectionMutex_);
      std::vector<ConnectionObserver*> os(observers_.begin(), observers_.end());
      for (ConnectionObserver* o : os)
        o->connectionEnabled(&conn, false);
    }
    // Looked up after the observers ran, as one of them may have removed the connection.
    auto it = connections_.find(&conn);
    if (it != connections_.end()) {
      it->second.reader->resetCompression();
      it->second.writer->resetCompression();
    }
    connectionRemoved(&conn);
  }
}

void Extension::connectionAdded(rfb::Connection* conn) {
  // The entry goes into the map and gets its reader and writer before the managers are made, since
  // the getters below find it by lookup.
  Entry& e = connections_[conn];
  e.reader = std::make_unique<MsgReader>(conn, this);
  e.writer = std::make_unique<MsgWriter>(conn, name(), this);
  // Both managers from the start: a share offered to every connection of
  // the extension then reaches this one too, not only those whose pump
  // happened to run.
  getDownloadManager(conn);
  getUploadManager(conn);
}

void Extension::connectionRemoved(rfb::Connection* conn) {
  auto it = connections_.find(conn);
  // An unknown connection is ignored, so a second removal does no harm, as when
  // peerExtensionEnabled and enabledChanged both report the end.
  if (it == connections_.end()) return;
  // Copied out of the entry because the calls below may change the map and leave the iterator
  // invalid. Either pointer may be null.
  UploadManager* um = it->second.upload;
  DownloadManager* dm = it->second.download;
  if (um) {
    um->forgetConnection(conn);
    um->closeUploads(conn);
  }
  // The managers' teardown may look the connection up; it goes last.
  if (connectionManager_) connectionManager_->releaseManagers(um, dm);
  // Searched again, since the teardown may have erased the entry already. Erasing it frees the
  // reader and writer.
  it = connections_.find(conn);
  if (it != connections_.end()) connections_.erase(it);
}

// Handlers

void Extension::handleShareCtrl(rfb::Connection& conn, uint32_t shareId, uint8_t code,
                                uint32_t flags) {
  // Like the other handlers, this one first asks transferAllowed and drops the message without an
  // answer when it says no.
  if (!transferAllowed(conn)) return;
  DownloadManager* dm = getDownloadManager(&conn);
  if (!dm) return;
  if (code == 0) {
    vlog.status("Received advertisement for share %u", shareId);
    // The manager ignores a share id it already follows, but the listeners below hear of each
    // advertisement.
    dm->shareAdvertised(shareId, flags);
    {
      plat::MutexLocker lock(connectionMutex_);
      std::vector<ShareListener*> ls(listeners_.begin(), listeners_.end());
      for (ShareListener* l : ls)
        l->shareAdvertised(shareId, flags);
    }
    // The manager has scheduled a pump for a new share already; this one also covers what the
    // listeners queued meanwhile.
    scheduleWriteMsg(&conn);
  } else if (code == 1) {
    vlog.status("Received withdrawal for share %u", shareId);
    dm->shareWithdrawn(shareId);
  } else {
    vlog.error("Unexpected share control code: %i", int(code));
  }
}

void Extension::handleReqShare(rfb::Connection& conn, uint32_t shareId, const char* relName,
                               uint32_t depth) {
  if (!transferAllowed(conn)) return;
  UploadManager* um = getUploadManager(&conn);
  if (!um) return;
  vlog.status("directory '%s' of share %u requested to depth %u", relName ? relName : "", shareId,
              depth);
  um->requestShare(&conn, shareId, relName ? relName : "", depth);
  scheduleWriteMsg(&conn);
}

void Extension::handleShareDataEOF(rfb::Connection& conn, uint32_t shareId) {
  if (!transferAllowed(conn)) return;
  DownloadManager* dm = getDownloadManager(&conn);
  if (!dm) return;
  vlog.status("Received share EOF");
  // Throws when the id is not that of the share being followed. Otherwise the listing is complete
  // and becomes the new current proxy.
  dm->shareEnded(shareId);
}

void Extension::handleShareData(rfb::Connection& conn, uint32_t,
                                plat::SharedPtr<FileMetadata> entry) {
  if (!transferAllowed(conn)) return;
  DownloadManager* dm = getDownloadManager(&conn);
  if (!dm) return;
  vlog.debug("  %s %s, size=%i", (entry->flags & FileMetadata::kDirectory) ? "directory" : "file",
             entry->name.c_str(), int(entry->size));
  // The entry joins the listing of the share being followed; the id is compared only at the end,
  // in shareEnded.
  dm->addShareEntry(entry);
}

void Extension::handleReqFile(rfb::Connection& conn, const char* name, FileIds ids,
                              uint64_t byteLimit, uint64_t start, uint64_t end, uint8_t flags) {
  if (!transferAllowed(conn)) return;
  UploadManager* um = getUploadManager(&conn);
  if (!um) return;
  // Bit 0 of flags asks for compressed data, the same 1 that writeFileRequests sends.
  vlog.status("%llu-%llu of %s requested (%scompressed)", (unsigned long long)start,
              (unsigned long long)end, name ? name : "", (flags & 1) ? "" : "un");
  um->requestFile(&conn, name, ids, byteLimit, start, end, flags);
  scheduleWriteMsg(&conn);
}

void Extension::handleUpdateByteLimit(rfb::Connection& conn, FileIds ids, uint64_t byteLimit) {
  if (!transferAllowed(conn)) return;
  UploadManager* um = getUploadManager(&conn);
  if (!um) return;
  um->updateByteLimit(&conn, ids, byteLimit);
  // A higher limit may let a stalled upload go on, so a pump is scheduled at once.
  scheduleWriteMsg(&conn);
}

void Extension::handleFileData(rfb::Connection& conn, FileIds ids, const uint8_t* bytes,
                               int count) {
  if (!transferAllowed(conn)) return;
  DownloadManager* dm = getDownloadManager(&conn);
  if (!dm) return;
  // The stream's callback may bring the connection down, hence the check below: scheduleWriteMsg
  // throws for a connection it does not know.
  dm->dataReady(ids, bytes, count);
  // A stream that took the bytes at once may grant more now, and the
  // source sends nothing past its limit: without this pump, a download
  // waits for some other output on the connection to renew it.
  if (hasConnection(&conn)) scheduleWriteMsg(&conn);
}

void Extension::handleFileEOF(rfb::Connection& conn, FileIds ids) {
  // dataReady reads a count of 0 as the end of the file, so the end takes the same path as data,
  // pump included.
  handleFileData(conn, ids, nullptr, 0);
}

void Extension::handleFileError(rfb::Connection& conn, FileIds ids, const char* message) {
  if (!transferAllowed(conn)) return;
  DownloadManager* dm = getDownloadManager(&conn);
  if (!dm) return;
  vlog.status("Source aborting (%u,%u): %s", ids.shareId, ids.fileId, message ? message : "");
  // A null message is passed on as empty, and fileError puts its own text in place of that, as an
  // empty one would mean success.
  dm->fileError(ids, message ? message : "");
}

void Extension::handleAbortFile(rfb::Connection& conn, FileIds ids) {
  if (!transferAllowed(conn)) return;
  UploadManager* um = getUploadManager(&conn);
  if (!um) return;
  vlog.status("Sink aborting (%u,%u)", ids.shareId, ids.fileId);
  um->abortUpload(&conn, ids, false, nullptr);
}

void Extension::handleReleaseShare(rfb::Connection& conn, uint32_t shareId) {
  if (!transferAllowed(conn)) return;
  UploadManager* um = getUploadManager(&conn);
  if (!um) return;
  vlog.debug("Remote releasing %u", shareId);
  // The counterpart of writeReleases on the other side, which runs when the last reference to a
  // ShareProxy there is given up.
  um->releaseShare(&conn, shareId);
}

}  // namespace ft
