/*
 * Runs the receiving side of file transfers on one connection, following one advertised share at a
 * time and delivering the bytes of requested files to registered streams. Incoming messages and
 * local calls fill the queues of requests, releases and aborts; the write methods, run mainly by
 * the extension's pump, drain them and leave what the writer did not take for a later pass. The
 * flow of a file is governed by absolute offsets: the peer may send up to granted, which is raised
 * as the stream makes room. ShareProxy is a counted copy of a finished listing, and its end queues
 * the release of the share.
 */
#include "ft/DownloadManager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ft/Extension.h"
#include "ft/FileMetadata.h"
#include "ft/MsgWriter.h"
#include "ft/managerMessages.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

namespace ft {

namespace {

plat::LogSrc vlog("DownloadManager");
plat::LogSrc proxyLog("ShareProxy");

[[maybe_unused]] const int kTextsRegistered = registerManagerMessages();

plat::IntParameter lwmParam(
    "FileTransferLWM",
    "Number of outstanding bytes before renewing a download, or -1 to disable renewal suppression.",
    -1, false, nullptr, -1, 2147483647);

// Guards the reference counts of every share proxy.
plat::Mutex& proxyRefMutex() {
  static plat::Mutex mutex;
  return mutex;
}
// Calls the function during static initialisation, so that the mutex does not wait for the first
// addRef or release to be made.
[[maybe_unused]] plat::Mutex& kProxyRefMutexMade = proxyRefMutex();

}  // namespace

DownloadManager::Stream::~Stream() = default;

plat::IntParameter& DownloadManager::lowWaterMarkParam() {
  return lwmParam;
}

DownloadManager::DownloadManager(Extension* ext, rfb::Connection* conn) : ext_(ext), conn_(conn) {}

DownloadManager::~DownloadManager() {
  // Cleared first: when a closing stream calls back into the manager, the write methods see null
  // and write nothing.
  conn_ = nullptr;
  {
    plat::MutexLocker lock(mutex_);
    // endStream takes the entry out before it calls close, so the loop ends, and begin() is
    // fetched anew because close may change the map.
    while (!streams_.empty())
      endStream(streams_.begin()->first, "Connection closed");
  }
  // Proxies can outlive the manager; once orphaned, their destructor no longer calls it.
  ext_->orphanShareProxies(this);
}

// Register the stream before its request gets written: writeFileRequests drops a request that has
// no stream. A second stream under the same ids throws and leaves the first in place.
void DownloadManager::addStream(FileIds ids, Stream* stream) {
  plat::MutexLocker lock(mutex_);
  if (streams_.count(ids)) throw plat::Exception("A stream with that id already exists");
  streams_[ids] = stream;
  stream->startTime = plat::timeNow();
}

// The abort is queued even when no stream is found, and the stream is closed before the abort is
// written. If the writer does not take it now, it stays in aborts_ for the next pump.
void DownloadManager::cancel(FileIds ids) {
  aborts_.insert(ids);
  {
    plat::MutexLocker lock(mutex_);
    endStream(ids, "Download cancelled");
  }
  writeAborts();
}

bool DownloadManager::endStream(FileIds ids, const char* text) {
  requests_.erase(ids);
  auto it = streams_.find(ids);
  if (it == streams_.end()) return false;
  Stream* s = it->second;
  // Both entries are gone before close runs, so a stream that calls back from there no longer
  // finds itself registered. s is not used after close.
  streams_.erase(it);
  s->close(text);
  return true;
}

void DownloadManager::writeAbortNow(FileIds ids) {
  if (!conn_ || !ext_->getWriter(conn_)->writeAbortFile(ids)) aborts_.insert(ids);
}

void DownloadManager::dataReady(FileIds ids, const uint8_t* bytes, int length) {
  if (!conn_) return;
  plat::MutexLocker lock(mutex_);
  auto it = streams_.find(ids);
  // Bytes may still be under way when a stream is cancelled, so an unknown id is logged and
  // dropped, not treated as an error.
  if (it == streams_.end()) {
    vlog.debug("Data received for unknown id (%u, %u)", ids.shareId, ids.fileId);
    return;
  }
  Stream* s = it->second;
  // Ended with an empty text only when the file arrived whole.
  std::string failure;
  bool ended = false;
  if (length != 0) {
    // The peer may send only up to the limit granted (inflated bytes
    // included); beyond it nothing reaches the consumer.
    const uint64_t upTo = s->start + s->received;
    // With start 1000, received 60000 and granted 65536, upTo is 61000 and at most 4536 more bytes
    // pass. granted < upTo is tested first because the unsigned subtraction would wrap. Before the
    // request is written granted is 0, so any bytes are refused.
    if (length < 0 || s->granted < upTo || uint64_t(length) > s->granted - upTo) {
      vlog.error("(%u, %u): the peer sent beyond the limit it was granted", ids.shareId,
                 ids.fileId);
      failure = "The source sent more than was asked for";
      writeAbortNow(ids);
      ended = true;
    } else {
      try {
        s->dataReady(bytes, length);
        s->received += uint64_t(length);
      } catch (Stream::CancelledException& e) {
        vlog.debug("dataReady: %s", e.str());
        // An empty exception text is replaced, because an empty failure means success from here
        // on.
        failure = *e.str() ? e.str() : "Download cancelled";
      } catch (plat::Exception& e) {
        vlog.error("dataReady: %s", e.str());
        failure = *e.str() ? e.str() : "Download failed";
      }
      if (!failure.empty()) {
        s->received += uint64_t(length);
        writeAbortNow(ids);
        ended = true;
      }
    }
  } else {
    // Length 0 marks the end of the file. With start 100, end 1000 and 600 bytes received, 700 is
    // below 1000 and the file counts as cut short; an end of all ones gives no bound to check.
    ended = true;
    // An end before the end of a bounded range is a file cut short.
    if (s->end != ~uint64_t(0) && s->start + s->received < s->end)
      failure = "The file ended before all of it arrived";
  }
  if (!ended) return;
  vlog.status("Download %s.", failure.empty() ? "complete" : "cancelled");
  // Dividing by 10000 gives milliseconds, so timeNow counts in units of 100 ns. A clock that went
  // back counts as 0, and the rate below divides by at least 1.
  const int64_t elapsedMs = std::max<int64_t>((plat::timeNow() - s->startTime) / 10000, 0);
  vlog.debug("%u bytes transferred in %ums. %u bytes/second", unsigned(s->received),
             unsigned(elapsedMs),
             unsigned(s->received * 1000 / uint64_t(std::max<int64_t>(elapsedMs, 1))));
  endStream(ids, failure.c_str());
}

void DownloadManager::fileError(FileIds ids, const char* message) {
  plat::MutexLocker lock(mutex_);
  // An empty text would read as success.
  endStream(ids, message && *message ? message : "The source could not send the file");
}

bool DownloadManager::hasActiveDownloads() {
  plat::MutexLocker lock(mutex_);
  return !requests_.empty() || !streams_.empty();
}

DownloadManager::Stream* DownloadManager::findStream(FileIds ids) {
  plat::MutexLocker lock(mutex_);
  auto it = streams_.find(ids);
  return it == streams_.end() ? nullptr : it->second;
}

// Following a share

void DownloadManager::shareAdvertised(uint32_t shareId, uint32_t flags) {
  // A repeated advertisement of the share being followed is ignored, so it does not throw away the
  // listing gathered so far.
  if (!conn_ || shareId == shareId_) return;
  listing_.clear();
  shareId_ = shareId;
  shareFlags_ = flags;
  // States: 0 no share, 1 request still to be written, 2 request written, 3 listing complete. A
  // share id of 0 leaves nothing to request.
  state_ = shareId ? 1 : 0;
  ext_->scheduleWriteMsg(conn_);
}

bool DownloadManager::writeShareRequest() {
  if (!conn_) return true;
  if (state_ != 1) return false;
  // If the writer refuses, the state stays 1 and the next pump tries again. The result true says
  // there was something to write, not that it went out.
  if (ext_->getWriter(conn_)->writeReqShare(shareId_, "", 0)) state_ = 2;
  return true;
}

void DownloadManager::addShareEntry(plat::SharedPtr<FileMetadata> entry) {
  listing_.push_back(entry);
}

void DownloadManager::shareEnded(uint32_t shareId) {
  if (shareId != shareId_) throw plat::Exception("Bad sequence number in ready");
  state_ = 3;
  activate();
}

void DownloadManager::activate() {
  vlog.debug("activate %u", shareId_);
  // The proxy is born with one reference, which passes to the extension; setShareProxy gives it up
  // when the proxy is replaced.
  ext_->setShareProxy(new ShareProxy(this));
}

void DownloadManager::deactivate() {
  ext_->setShareProxy(nullptr);
}

void DownloadManager::shareWithdrawn(uint32_t shareId) {
  // getShareProxy adds a reference, which keeps the proxy alive through deactivate; the release at
  // the end gives it back.
  ShareProxy* proxy = ext_->getShareProxy();
  if (proxy && proxy->shareId() == shareId) deactivate();
  if (shareId == shareId_) {
    listing_.clear();
    shareId_ = 0;
    state_ = 0;
  }
  {
    plat::MutexLocker lock(mutex_);
    // The ids are collected first, since endStream erases from the map this loop walks.
    std::vector<FileIds> gone;
    for (auto& [ids, s] : streams_)
      if (ids.shareId == shareId) gone.push_back(ids);
    for (FileIds ids : gone)
      endStream(ids, loc::translate("ft_downloadsdialog_withdrawn"));
  }
  if (proxy) proxy->release();
}

// Releasing

void DownloadManager::queueRelease(uint32_t shareId) {
  releases_.insert(shareId);
}

bool DownloadManager::writeReleases() {
  if (!conn_) return true;
  const bool any = !releases_.empty();
  // A copy, because written ids are erased from the set during the loop. The ones the writer
  // refused stay queued.
  std::vector<uint32_t> ids(releases_.begin(), releases_.end());
  for (uint32_t id : ids)
    if (ext_->getWriter(conn_)->writeReleaseShare(id)) releases_.erase(id);
  return any;
}

// Requesting

void DownloadManager::requestDownload(FileIds ids, const char* relName, uint64_t start,
                                      uint64_t end) {
  plat::MutexLocker lock(mutex_);
  if (!relName || !*relName) throw plat::Exception("NULL or empty relName");
  // A second request under the same ids replaces one still queued. Nothing is written here; that
  // waits for writeFileRequests.
  requests_[ids] = Request{relName, start, end};
}

bool DownloadManager::writeFileRequests() {
  if (!conn_) return false;
  plat::MutexLocker lock(mutex_);
  bool result = false;
  while (!requests_.empty()) {
    auto it = requests_.begin();
    const FileIds ids = it->first;
    const Request& r = it->second;
    auto sit = streams_.find(ids);
    if (sit != streams_.end()) {
      Stream* s = sit->second;
      // The first limit travels with the request, as an absolute offset like the later ones.
      const uint64_t window = s->byteLimit();
      const bool compress = ext_->wantsCompression(*conn_);
      result = true;
      if (!ext_->getWriter(conn_)->writeReqFile(r.relName.c_str(), ids, window, r.start, r.end,
                                                compress ? 1 : 0))
        return true;
      vlog.status("Requested %s", r.relName.c_str());
      vlog.debug("id=(%u, %u), start=%llu, end=%llu, window=%llu", ids.shareId, ids.fileId,
                 (unsigned long long)r.start, (unsigned long long)r.end,
                 (unsigned long long)window);
      // Set only after the write succeeded, because dataReady and writeByteLimits reckon from
      // these values.
      s->granted = window;
      s->start = r.start;
      s->end = r.end;
    }
    // r refers into this entry, so the erase comes after its last use. A request without a stream
    // ends here unwritten.
    requests_.erase(ids);
  }
  return result;
}

bool DownloadManager::writeByteLimits() {
  if (!conn_) return false;
  plat::MutexLocker lock(mutex_);
  bool result = false;
  const int lwm = lwmParam.getValue();
  for (auto& [ids, s] : streams_) {
    // A request still queued will carry its own limit, so no update may go ahead of it.
    if (requests_.count(ids)) continue;
    // Outstanding bytes are counted from where the file starts.
    const uint64_t upTo = s->start + s->received;
    const uint64_t outstanding = s->granted > upTo ? s->granted - upTo : 0;
    // With a mark of 4096 and granted 65536, nothing is renewed at offset 50000 (15536
    // outstanding), but at 61440 (4096 outstanding) it is. With -1 this test never holds a renewal
    // back.
    if (lwm != -1 && outstanding > uint64_t(lwm)) continue;
    const uint64_t limit = s->byteLimit();
    if (s->granted >= limit) continue;
    result = true;
    if (!ext_->getWriter(conn_)->writeUpdateByteLimit(ids, limit)) return true;
    s->granted = limit;
  }
  return result;
}

bool DownloadManager::writeAborts() {
  const bool any = !aborts_.empty();
  if (!conn_) return any;
  std::vector<FileIds> ids(aborts_.begin(), aborts_.end());
  for (FileIds id : ids)
    if (ext_->getWriter(conn_)->writeAbortFile(id)) aborts_.erase(id);
  return any;
}

// Share proxies

ShareProxy::ShareProxy(DownloadManager* mgr) : manager_(mgr) {
  PLAT_ASSERT(mgr);
  // Each entry is copied, so what holders of the proxy change does not reach the manager's
  // listing.
  for (const plat::SharedPtr<FileMetadata>& e : mgr->listing())
    push_back(plat::SharedPtr<FileMetadata>(new FileMetadata(*e)));
  ext_ = mgr->extension();
  shareFlags_ = mgr->shareFlags();
  shareId_ = mgr->shareId();
}

ShareProxy::~ShareProxy() {
  // An orphaned proxy skips this. Otherwise the release is queued and tried at once; exceptions
  // are caught because none may leave a destructor.
  if (manager_) {
    try {
      manager_->queueRelease(shareId_);
      manager_->writeReleases();
    } catch (plat::Exception& e) {
      proxyLog.error("Error while releasing share: %s", e.str());
    }
  }
  ext_->removeShareProxy(this);
}

void ShareProxy::addRef() {
  plat::MutexLocker lock(proxyRefMutex());
  refs_++;
}

void ShareProxy::release() {
  bool last;
  {
    plat::MutexLocker lock(proxyRefMutex());
    // The result is taken under the lock, since refs_ may not be read once another thread could
    // delete the object. The delete follows after unlocking, as the destructor takes the
    // extension's lock.
    last = --refs_ == 0;
  }
  if (last) delete this;
}

}  // namespace ft
