/*
 * Keeps offered shares as versions keyed by share id and, for each connection, a listing state,
 * withdrawals still to be sent and a list of uploads. A share is built with newShare, addFile and
 * finishShare; offerShare announces it, requestShare starts a listing and sendShareUpdates writes
 * the entries. requestFile queues uploads, which uploadsReady checks and serviceConnection serves
 * in turn. State moves on only once the writer has accepted a message, so a refused one is tried
 * again on a later pass.
 */
#include "ft/UploadManager.h"

#include <algorithm>
#include <vector>

#include "ft/Extension.h"
#include "ft/FileProxy.h"
#include "ft/MsgWriter.h"
#include "ft/PartialShareEnum.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/PseudoRandomStream.h"

namespace ft {

namespace {

plat::LogSrc vlog("UploadManager");

// Draws until the number is not 0, because newShare takes 0 to mean "choose the next id".
uint32_t firstShareId() {
  rdr::PseudoRandomStream random{static_cast<uint64_t>(plat::timeNow())};
  for (;;)
    if (uint32_t id = random.readU32()) return id;
}

}  // namespace

UploadManager::UploadManager(Extension* ext) : ext_(ext), nextShareId_(firstShareId()) {}

UploadManager::~UploadManager() = default;

// Creates an empty version when the id is unknown, so code that must tell unknown ids apart uses
// versions_.find instead. Callers hold historyMutex_.
UploadManager::Version& UploadManager::version(uint32_t shareId) {
  return versions_[shareId];
}

uint32_t UploadManager::newShare(uint32_t shareId, uint32_t flags) {
  plat::MutexLocker lock(historyMutex_);
  // Versions that no connection holds are dropped here; held ones stay so that their files can
  // still be requested.
  for (auto it = versions_.begin(); it != versions_.end();)
    it = it->second.connections.empty() ? versions_.erase(it) : std::next(it);
  if (shareId == 0) {
    shareId = nextShareId_;
    // Wraps past 0: after 0xffffffff comes 1. An id chosen by the caller leaves the sequence
    // untouched.
    nextShareId_ = nextShareId_ == 0xffffffffu ? 1 : nextShareId_ + 1;
  }
  Version& v = versions_[shareId];
  v.flags = flags;
  v.files.clear();
  v.connections.clear();
  currentShareId_ = shareId;
  // Listings of the previous share end here. Each connection needs a new offerShare before
  // requestShare accepts it again.
  shareStates_.clear();
  shareComplete_ = false;
  return shareId;
}

// Writes nothing itself; the end of the listing goes out with the next sendShareUpdates.
void UploadManager::finishShare() {
  shareComplete_ = true;
}

bool UploadManager::releaseShare(rfb::Connection* conn, uint32_t shareId) {
  plat::MutexLocker lock(historyMutex_);
  auto it = versions_.find(shareId);
  if (it == versions_.end()) {
    vlog.debug("Ignoring unknown history sequence number %u", shareId);
    return false;
  }
  it->second.connections.erase(conn);
  if (!it->second.connections.empty()) return false;
  versions_.erase(it);
  return true;
}

void UploadManager::forgetConnection(rfb::Connection* conn) {
  // releaseShare locks historyMutex_ again while it is held here, so this relies on a mutex that
  // one thread can lock twice.
  plat::MutexLocker lock(historyMutex_);
  // The ids are copied first because releaseShare erases from versions_, which would invalidate an
  // iterator walking the map.
  std::vector<uint32_t> ids;
  for (auto& [id, v] : versions_)
    ids.push_back(id);
  for (uint32_t id : ids)
    releaseShare(conn, id);
  shareStates_.erase(conn);
  withdrawals_.erase(conn);
}

// Ends the connection's hold on the version and its listing, then queues the id and tries to send
// it at once. What the writer refuses stays in withdrawals_ for a later pass.
void UploadManager::withdrawShare(rfb::Connection* conn, uint32_t shareId) {
  {
    plat::MutexLocker lock(historyMutex_);
    auto it = versions_.find(shareId);
    if (it == versions_.end()) {
      vlog.debug("Ignoring unknown history sequence number %u", shareId);
    } else {
      it->second.connections.erase(conn);
      if (it->second.connections.empty()) versions_.erase(it);
    }
    shareStates_.erase(conn);
  }
  withdrawals_[conn].insert(shareId);
  sendWithdrawals(conn);
}

void UploadManager::addFile(std::unique_ptr<FileProxy> file) {
  plat::MutexLocker lock(historyMutex_);
  version(currentShareId_).files.push_back(std::move(file));
}

bool UploadManager::isShareEmpty() {
  plat::MutexLocker lock(historyMutex_);
  return version(currentShareId_).files.empty();
}

void UploadManager::offerShare(rfb::Connection* conn) {
  ShareState& s = shareStates_[conn];
  // Starting again from state 0 makes a repeated offer announce the share anew, even in the middle
  // of a listing.
  s = ShareState();
  s.shareId = currentShareId_;
  sendShareUpdates(conn);
}

// Advances one connection by its state: 0 has the announcement still to write, 1 waits for a
// request, 2 is sending entries. Being called in state 1 is logged as an error, so
// shareDataPending is asked first.
void UploadManager::sendShareUpdates(rfb::Connection* conn) {
  auto it = shareStates_.find(conn);
  if (it == shareStates_.end()) {
    vlog.error("Share uploaded or not pending");
    return;
  }
  ShareState& s = it->second;
  MsgWriter* w = ext_->getWriter(conn);
  if (s.state == 1) {
    vlog.error("File list not yet requested");
    return;
  }
  plat::MutexLocker lock(historyMutex_);
  if (s.state == 0) {
    Version& v = version(s.shareId);
    if (!w->writeShareCtrl(s.shareId, 0, v.flags)) return;
    s.state = 1;
    // From here the version outlives newer shares until this connection releases it, withdraws it
    // or is forgotten.
    v.connections.insert(conn);
    return;
  }
  if (s.state != 2) return;
  Version& v = version(currentShareId_);
  // The min keeps the unsigned subtraction from wrapping. With 5 files and 3 passed, 2 remain.
  const size_t remaining = v.files.size() - std::min(s.entriesSent, v.files.size());
  vlog.debug("Upload %lu share entries (%smore pending)", (unsigned long)remaining,
             shareComplete_ ? "no " : "");
  if (remaining) {
    PartialShareEnum entries(v.files, s.entriesSent, s.relName.c_str(), int(s.depth));
    w->writeShareData(s.shareId, entries);
    s.entriesSent += entries.passed();
  }
  // The end is written only when the share is finished and its entries are all passed. State 1
  // then lets the connection ask for another listing; a refused end keeps state 2.
  if (shareComplete_ && s.entriesSent >= v.files.size() && w->writeShareDataEOF(s.shareId))
    s.state = 1;
}

bool UploadManager::shareDataPending(rfb::Connection* conn) {
  auto it = shareStates_.find(conn);
  if (it == shareStates_.end() || it->second.state == 1) return false;
  plat::MutexLocker lock(historyMutex_);
  // A finished share still owes its end marker after the last entry: with 2 of 2 entries sent this
  // is false while the share is open and true after finishShare.
  return shareComplete_ || it->second.entriesSent < version(currentShareId_).files.size();
}

// Lists the current share only, whereas requestFile serves older versions too. The connection must
// be in state 1, so a second request during a listing is refused.
bool UploadManager::requestShare(rfb::Connection* conn, uint32_t shareId, const char* relName,
                                 uint32_t depth) {
  if (shareId != currentShareId_) {
    vlog.status("Request for share %i refused", int(shareId));
    return false;
  }
  auto it = shareStates_.find(conn);
  if (it == shareStates_.end()) {
    vlog.error("Request from unknown connection");
    return false;
  }
  if (it->second.state != 1) {
    vlog.error("Share request in unexpected state %i", it->second.state);
    return false;
  }
  it->second.state = 2;
  it->second.relName = relName ? relName : "";
  it->second.depth = depth;
  it->second.entriesSent = 0;
  return true;
}

// Queues an upload in either case. On failure it has an error and no stream, so the sink gets the
// reason and an end of file through the normal write pass, although this returns false.
bool UploadManager::requestFile(rfb::Connection* conn, const char* name, FileIds ids,
                                uint64_t byteLimit, uint64_t start, uint64_t end,
                                uint8_t flags) {
  plat::MutexLocker lock(historyMutex_);
  const std::string wanted = name ? name : "";
  FileProxy* file = nullptr;
  auto vit = versions_.find(ids.shareId);
  if (vit != versions_.end())
    for (auto& f : vit->second.files)
      if (f->name == wanted) {
        file = f.get();
        break;
      }
  std::string error;
  if (!file) {
    error = "File not shared: " + wanted;
  } else {
    vlog.debug("Request received for file %s", wanted.c_str());
    // The whole file (end all ones) is what the share lists of it; a
    // range beyond it would read past its end.
    end = std::min(end, file->size);
    // A start beyond the end gives an empty range: with size 100 and start 150 both become 100,
    // and only the end of file is sent.
    start = std::min(start, end);
    try {
      auto u = std::make_unique<Upload>();
      u->name = wanted;
      u->stream = file->open(start, conn, this);
      u->ids = ids;
      u->position = start;
      // An absolute file offset like position, not a count: start 100 with byteLimit 300 lets 200
      // bytes go.
      u->limit = std::min(byteLimit, end);
      u->start = start;
      u->end = end;
      // -1 leaves the choice to a sample of the data when first served; 0 rules compression out.
      u->compression = (flags & 1) ? -1 : 0;
      uploads_[conn].push_back(std::move(u));
      return true;
    } catch (plat::Exception& e) {
      vlog.error("%s", e.str());
      error = e.str();
    }
  }
  auto u = std::make_unique<Upload>();
  u->name = wanted;
  u->ids = ids;
  u->error = error;
  u->hasError = true;
  u->compression = -1;
  uploads_[conn].push_back(std::move(u));
  return false;
}

UploadManager::UploadList::iterator UploadManager::findUpload(rfb::Connection* conn,
                                                              FileIds ids) {
  // Inserts an empty list for an unknown connection, which would make hasUploads true. Callers
  // therefore look the connection up in uploads_ first.
  UploadList& list = uploads_[conn];
  return std::find_if(list.begin(), list.end(),
                      [&](const std::unique_ptr<Upload>& u) { return u->ids == ids; });
}

void UploadManager::updateByteLimit(rfb::Connection* conn, FileIds ids, uint64_t byteLimit) {
  auto lit = uploads_.find(conn);
  if (lit == uploads_.end()) {
    vlog.debug("Renewal request for non-existent upload");
    return;
  }
  auto it = findUpload(conn, ids);
  if (it == lit->second.end()) {
    vlog.debug("Renewal request for non-existent upload");
    return;
  }
  Upload& u = **it;
  // Bytes already sent can't be recalled. With position 500 and a new limit of 300 the upload just
  // waits until the limit exceeds 500.
  if (byteLimit < u.position) vlog.error("upTo decreased but already sent too much");
  u.limit = std::min(byteLimit, u.end);
}

bool UploadManager::abortUpload(rfb::Connection* conn, FileIds ids, bool cancel,
                                const char* message) {
  vlog.status("%s upload", cancel ? "Cancelling" : "Aborting");
  auto lit = uploads_.find(conn);
  if (lit == uploads_.end()) return false;
  auto it = findUpload(conn, ids);
  if (it == lit->second.end()) return false;
  closeUpload(conn, it, cancel, message);
  return true;
}

void UploadManager::closeUploads(rfb::Connection* conn) {
  uploads_.erase(conn);
}

// A cancelled upload stays queued without its stream, so serviceUpload still sends the message, if
// there is one, and the end of file. Otherwise the upload is freed at once, and references to it
// are dead on return.
void UploadManager::closeUpload(rfb::Connection* conn, UploadList::iterator it, bool cancel,
                                const char* message) {
  if (cancel) {
    (*it)->stream.reset();
    if (message) {
      (*it)->error = message;
      (*it)->hasError = true;
    }
    return;
  }
  auto lit = uploads_.find(conn);
  lit->second.erase(it);
  // No empty list is left behind, since hasUploads only looks at whether the map is empty.
  if (lit->second.empty()) uploads_.erase(lit);
}

bool UploadManager::withdrawalPending(rfb::Connection* conn) const {
  auto it = withdrawals_.find(conn);
  return it != withdrawals_.end() && !it->second.empty();
}

void UploadManager::sendWithdrawals(rfb::Connection* conn) {
  auto it = withdrawals_.find(conn);
  if (it == withdrawals_.end()) {
    vlog.error("Share withdrawal not pending");
    return;
  }
  MsgWriter* w = ext_->getWriter(conn);
  while (!it->second.empty()) {
    const uint32_t id = *it->second.begin();
    if (!w->writeShareCtrl(id, 1, 0)) return;
    // Erased only after the write was accepted, so a refused id is the first one tried next time.
    it->second.erase(it->second.begin());
  }
  withdrawals_.erase(it);
}

bool UploadManager::uploadsReady(rfb::Connection* conn) {
  auto lit = uploads_.find(conn);
  if (lit == uploads_.end()) return false;
  bool ready = false;
  for (auto& up : lit->second) {
    Upload& u = *up;
    // Work is due without a stream (error or end of file), at the end (end of file), or below the
    // limit (data). The loop doesn't stop at the first hit, so the paused marks of the others stay
    // current.
    if (!u.stream || u.position == u.end || u.position < u.limit) ready = true;
    if (!u.paused && u.stream && u.position >= u.limit && u.position != u.end) {
      u.paused = true;
      vlog.debugVerbose("upload paused");
    } else if (u.paused && u.limit > u.position) {
      u.paused = false;
      vlog.debugVerbose("upload resuming (%i)", int(u.limit - u.position));
    }
  }
  return ready;
}

// Returns true after the first upload that wrote something, leaving the rest to later calls.
bool UploadManager::serviceConnection(rfb::Connection* conn) {
  auto lit = uploads_.find(conn);
  if (lit == uploads_.end()) return false;
  // serviceUpload may move or free the upload it served: walk a snapshot.
  std::vector<Upload*> order;
  for (auto& u : lit->second)
    order.push_back(u.get());
  for (Upload* u : order) {
    lit = uploads_.find(conn);
    if (lit == uploads_.end()) return false;
    // Finds the upload by pointer value before u is dereferenced, as it may have been freed
    // meanwhile.
    auto it = std::find_if(lit->second.begin(), lit->second.end(),
                           [u](const std::unique_ptr<Upload>& p) { return p.get() == u; });
    if (it == lit->second.end()) continue;
    if (u->stream && u->position >= u->limit && u->position != u->end) continue;
    if (serviceUpload(conn, it)) return true;
  }
  return false;
}

bool UploadManager::serviceUpload(rfb::Connection* conn, UploadList::iterator it) {
  Upload& u = **it;
  MsgWriter* w = ext_->getWriter(conn);
  bool wrote = false;
  if (u.position < u.limit && u.stream) {
    // Capped to fit the uint16_t argument below: of 100000 permitted bytes at most 65535 are
    // offered, the rest on later turns.
    const int n = int(std::min<uint64_t>(u.limit - u.position, 65535));
    try {
      // A PDU takes what the stream holds: top it up first, or the few
      // bytes a refill left behind would go out as a PDU of their own.
      const int full = std::min(n, MsgWriter::kMaxRoom);
      if (u.stream->nUnread() < full) u.stream->check(false, full);
      if (u.compression == -1) {
        // Looks at no more than 1024 buffered bytes. The result replaces -1, so it holds for the
        // rest of the upload.
        const int sample = std::min({u.stream->nUnread(), n, 1024});
        u.compression =
            sample > 0 &&
                    isCompressible(reinterpret_cast<const uint8_t*>(u.stream->getPtr()), sample)
                ? 1
                : 0;
      }
      const int consumed = w->writeFileData(u.ids, *u.stream, uint16_t(n), u.compression == 1);
      u.position += uint64_t(consumed);
      if (consumed > 0) wrote = true;
    } catch (rdr::BlockException&) {
      // Handed to the caller, so that a stream that would block isn't treated as a failed file
      // below.
      throw;
    } catch (plat::Exception& e) {
      // The local file failed (cut short, unreadable): the sink learns why
      // and the connection carries on.
      vlog.error("%s", e.str());
      u.stream.reset();
      u.error = e.str();
      u.hasError = true;
    }
  }
  if (u.hasError) {
    if (!w->writeFileError(u.ids, u.error.c_str())) return wrote;
    wrote = true;
    // Sent once; without a stream the end of file follows.
    u.hasError = false;
    if (u.stream && u.position != u.end) {
      closeUpload(conn, it, false, nullptr);
      return wrote;
    }
  }
  if (!u.stream || u.position == u.end) {
    // If refused, the upload stays listed and the end of file is tried again.
    if (w->writeFileEOF(u.ids)) {
      closeUpload(conn, it, false, nullptr);
      return true;
    }
    return wrote;
  }
  // The uploads of one connection take turns.
  if (wrote) {
    auto lit = uploads_.find(conn);
    // splice relinks the node without moving the Upload: serving a in a, b, c leaves b, c, a.
    lit->second.splice(lit->second.end(), lit->second, it);
  }
  return wrote;
}

}  // namespace ft
