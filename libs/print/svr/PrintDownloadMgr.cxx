/*
 * Downloads the files of shares advertised by a viewer into temporary files, one file at a time,
 * and gives each completed share to a callback. shareEnded() turns the listing into a pending
 * entry; startDownloading() picks an entry, queueDownload() creates a PrintStream for one file,
 * and the stream's close() reports back, which leads to the next file or to downloaded().
 * dlState_, number_ and index_ say which file is under way, and pending_ must keep that share's
 * entry meanwhile. A stream deletes itself in close(), so the manager drops its pointer whenever
 * one reports its end.
 */
#include "print/svr/PrintDownloadMgr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ft/Extension.h"
#include "ft/FileMetadata.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/svc/TempFile.h"

namespace print {

namespace {

// The downloads log under file transfer's own source.
plat::LogSrc vlog("DownloadManager");
plat::LogSrc streamLog("PrintStream");
[[maybe_unused]] plat::LogSrc unusedLog("PrintDownloadMgr");

}  // namespace

PrintDownloadCallback::~PrintDownloadCallback() = default;
PrintStream::Callback::~Callback() = default;

// PrintStream

PrintStream::PrintStream(Key key, Callback* callback, uint64_t expectedSize)
    : key_(key), callback_(callback), expectedSize_(expectedSize) {}

PrintStream* PrintStream::create(PrintDownloadMgr* manager, Key key, Callback* callback,
                                 uint64_t expectedSize) {
  auto* s = new PrintStream(key, callback, expectedSize);
  streamLog.debug("create(%p) mgr=%p", static_cast<void*>(s), static_cast<void*>(manager));
  // Calls back into the manager, which looks the key up in pending_, so the entry must exist
  // before the stream is created.
  s->path_ = callback->filePath(key);
  // The temporary file was made exclusively and is ours: no link to follow.
  if (!s->path_.empty())
    s->fd_ = plat::fileOpenFdNoThrow(s->path_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
  // The stream is returned even when the open failed. dataReady() then discards the data without
  // counting it, so a nonempty file ends up short and close() reports it as cancelled.
  if (s->fd_ < 0)
    streamLog.error("create(%p): cannot open '%s'", static_cast<void*>(s), s->path_.c_str());
  return s;
}

PrintStream::~PrintStream() {
  streamLog.debug("destroy(%p)", static_cast<void*>(this));
  // Also runs after close() has reported completion, when the manager may already hold the next
  // stream; streamDeleted() therefore compares pointers before clearing.
  if (callback_) callback_->streamDeleted(this);
  if (fd_ >= 0) ::close(fd_);
}

void PrintStream::dataReady(const uint8_t* bytes, int length) {
  streamLog.debugVerbose("dataReady(%p)", static_cast<void*>(this));
  // Progress is reported before anything is written, and a false answer is how the user's cancel
  // reaches the transfer.
  if (callback_ && !callback_->bytesReceived(uint64_t(length))) {
    streamLog.debug("dataReady(%p) cancelling", static_cast<void*>(this));
    throw CancelledException("cancelled by user");
  }
  if (fd_ < 0 || failed_) return;
  // The subtraction cannot wrap, since bytesReceived_ never passes expectedSize_. With 90 of 100
  // bytes received, 10 more are taken and 11 are refused before any of them is written.
  if (uint64_t(length) > expectedSize_ - bytesReceived_) {
    failed_ = true;
    throw plat::Exception("The viewer sent more than the file's size");
  }
  size_t done = 0;
  while (done < size_t(length)) {
    const ssize_t n = ::write(fd_, bytes + done, size_t(length) - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk must not pass for a printer's file.
      failed_ = true;
      const int err = n < 0 ? errno : ENOSPC;
      throw plat::SystemExceptionFmt("write(%s)", err, path_.c_str());
    }
    done += size_t(n);
  }
  // Counted only once the whole block is written, so a failed write leaves the total short.
  bytesReceived_ += uint64_t(length);
  streamLog.debugVerbose("dataReady (%p) bytes received %llu", static_cast<void*>(this),
                         (unsigned long long)bytesReceived_);
}

void PrintStream::close(const char* text) {
  streamLog.debug("close(%p)", static_cast<void*>(this));
  if (text && *text) streamLog.error("close(%p) error= %s", static_cast<void*>(this), text);
  if (fd_ >= 0) {
    // close() can be the first to report a delayed write error, so its failure counts like a
    // failed write.
    if (::close(fd_) != 0) failed_ = true;
    // Keeps the destructor from closing the same number again, by then perhaps another open file.
    fd_ = -1;
  }
  if (callback_) {
    // A short file is a cancel whatever the text says; a complete one is reported as completed
    // even with an error text, which is passed along.
    if (failed_ || bytesReceived_ < expectedSize_)
      callback_->streamCancelled(this);
    else
      callback_->streamCompleted(this, text ? text : "");
  }
  // The stream must have been made with new, and nobody may touch it after close().
  delete this;
}

// PrintDownloadMgr

PrintDownloadMgr::PrintDownloadMgr(ft::Extension* ext, rfb::Connection* conn,
                                   PrintDownloadCallback* callback)
    : ft::DownloadManager(ext, conn), callback_(callback) {}

PrintDownloadMgr::~PrintDownloadMgr() {
  vlog.debug("withdraw seq(%u)", shareId_);
  try {
    callback_->shareWithdrawn(connection(), shareId_);
  } catch (plat::Exception& e) {
    vlog.error("Failed to remove printer: %s", e.str());
  }
  // The stream may outlive this object, and its destructor would otherwise call streamDeleted() on
  // a manager that is gone.
  if (stream_) stream_->clearCallback();
  stream_ = nullptr;
  pending_.clear();
}

void PrintDownloadMgr::shareAdvertised(uint32_t number, uint32_t flags) {
  vlog.debug("new share seq(%u) flags(0x%x)", number, flags);
  // One share is current at a time: a new one first withdraws its predecessor, then clears the
  // listing so that old files do not end up in the new share.
  if (shareId_ != 0) {
    shareWithdrawn(shareId_);
    // The base follows the new share even when it reuses the number.
    listing_.clear();
    shareId_ = 0;
    state_ = 0;
  }
  ft::DownloadManager::shareAdvertised(number, flags);
}

void PrintDownloadMgr::shareWithdrawn(uint32_t number) {
  vlog.debug("withdraw seq(%u)", number);
  // A withdrawn share must not turn into a printer once its download ends.
  auto it = pending_.find(number);
  // Three cases. A share being downloaded is cancelled and its entry left for streamCancelled() to
  // remove. One that is merely waiting is erased at once. The current share in any other busy
  // state is left alone, because downloaded() may be inside shareDownloaded() with a reference to
  // this entry.
  if (it != pending_.end()) {
    if (dlState_ == DOWNLOADING && number == number_ && stream_)
      cancel(ft::FileIds{number_, index_});
    else if (!(dlState_ != IDLE && number == number_))
      pending_.erase(it);
  }
  callback_->shareWithdrawn(connection(), number);
}

void PrintDownloadMgr::shareEnded(uint32_t number) {
  vlog.debug("end share seq(%u)", number);
  ft::DownloadManager::shareEnded(number);
  try {
    // Caught below and logged; the entry already pending under that number is kept.
    if (pending_.count(number)) throw plat::ExceptionFmt("Duplicate seq number %u", number);
    PendingShare share;
    share.flags = shareFlags_;
    const char* refused = listing_.empty() ? "has no files" : nullptr;
    for (const auto& entry : listing_)
      if (entry->size > kMaxFileSize) refused = "holds a file too large for a printer";
    if (refused) {
      // Kept, an empty share would hold the lowest number and stop every
      // later share.
      vlog.error("endShare: share %u %s - dropped", number, refused);
      queueRelease(number);
      extension()->scheduleWriteMsg(connection());
      return;
    }
    for (const auto& entry : listing_) {
      PendingFile f;
      f.name = entry->name;
      f.size = entry->size;
      // Held by a shared pointer because PendingFile is copied, first into share and then into
      // pending_; all copies refer to one temporary file.
      f.file = plat::SharedPtr<plat::TempFile>(new plat::TempFile("zlp"));
      share.files.push_back(f);
    }
    pending_[number] = share;
    vlog.debug("New Share %u Added - about to start downloading", number);
    // While another share is under way this one just waits in pending_; downloaded() starts it
    // later.
    if (dlState_ == IDLE && !startDownloading()) throw plat::Exception("startDownloading() failed");
  } catch (plat::Exception& e) {
    vlog.error("endShare: %s", e.str());
  }
}

bool PrintDownloadMgr::startDownloading() {
  PLAT_ASSERT(IDLE == dlState_);
  vlog.debug("startDownloading()");
  if (pending_.empty()) {
    vlog.debug("startDownloading() - nothing to download");
    return false;
  }
  // The map is ordered, so the lowest number goes first, not the oldest arrival.
  auto it = pending_.begin();
  // Both totals span the whole share, so progress runs on across its files instead of restarting
  // with each one.
  total_ = 0;
  for (const PendingFile& f : it->second.files)
    total_ += f.size;
  received_ = 0;
  number_ = it->first;
  index_ = 0;
  return queueDownload();
}

bool PrintDownloadMgr::queueDownload() {
  auto it = pending_.find(number_);
  if (it == pending_.end() || index_ >= it->second.files.size()) {
    vlog.debug("queueDownload() - no file to download");
    return false;
  }
  const PendingFile& f = it->second.files[index_];
  // f.size becomes the stream's limit and also its measure of completeness.
  stream_ = PrintStream::create(this, PrintStream::Key{number_, index_}, this, f.size);
  vlog.debug("queueDownload() - new stream %p", static_cast<void*>(stream_));
  const ft::FileIds ids{number_, index_};
  addStream(ids, stream_);
  dlState_ = DOWNLOADING;
  requestDownload(ids, f.name.c_str(), 0, f.size);
  extension()->scheduleWriteMsg(connection());
  return true;
}

bool PrintDownloadMgr::downloadNext() {
  vlog.debug("downloadNext()");
  auto it = pending_.find(number_);
  if (dlState_ != DOWNLOADING || it == pending_.end()) return false;
  // For a share of two files, the first completion moves the index from 0 to 1 and queues the
  // second file; the next moves it to 2 and ends the share.
  index_++;
  if (index_ < it->second.files.size()) return queueDownload();
  return downloaded();
}

bool PrintDownloadMgr::downloaded() {
  vlog.debug("downloaded() - completed download of share %u", number_);
  // Not yet IDLE, so a shareEnded() arriving during the callback only adds its entry and does not
  // start a download in the middle of this one.
  dlState_ = DOWNLOADED;
  auto it = pending_.find(number_);
  if (it != pending_.end()) {
    try {
      callback_->shareDownloaded(connection(), number_, it->second);
    } catch (plat::Exception& e) {
      // A failure in the callback is only logged, so the share is still released and the next one
      // gets its turn.
      vlog.error("shareDownloaded: %s", e.str());
    }
    removeFinishedPrintShare();
  }
  // startDownloading() asserts this state. Its false result is ignored, as it may simply mean that
  // nothing is pending.
  dlState_ = IDLE;
  startDownloading();
  return true;
}

void PrintDownloadMgr::removeFinishedPrintShare() {
  vlog.debug("removeFinishedPrintShare() - removing share %u", number_);
  queueRelease(number_);
  extension()->scheduleWriteMsg(connection());
  // Drops this map's hold on the temporary files; a callback that needs them longer must have kept
  // its own shared pointers. number_ is cleared only afterwards, since the release and the erase
  // both use it.
  pending_.erase(number_);
  number_ = 0;
  index_ = 0;
}

bool PrintDownloadMgr::bytesReceived(uint64_t count) {
  received_ += count;
  vlog.debug("Completed %llu/%llu", (unsigned long long)received_, (unsigned long long)total_);
  return callback_->progress(connection(), received_, total_);
}

void PrintDownloadMgr::streamCompleted(PrintStream* stream, const char*) {
  vlog.debug("Completed stream %p", static_cast<void*>(stream));
  // Cleared before downloadNext(), which may store the next stream in the same member.
  if (stream == stream_) stream_ = nullptr;
  downloadNext();
}

void PrintDownloadMgr::streamCancelled(PrintStream* stream) {
  vlog.debug("Cancelled stream %p", static_cast<void*>(stream));
  if (stream == stream_) stream_ = nullptr;
  removeFinishedPrintShare();
  dlState_ = IDLE;
}

void PrintDownloadMgr::streamDeleted(PrintStream* stream) {
  vlog.debug("Deleted stream %p", static_cast<void*>(stream));
  if (stream == stream_) stream_ = nullptr;
}

std::string PrintDownloadMgr::filePath(PrintStream::Key key) {
  auto it = pending_.find(key.number);
  // The empty path makes PrintStream::create() skip the open and leave the stream without a
  // descriptor.
  if (it == pending_.end() || key.index >= it->second.files.size()) return {};
  return it->second.files[key.index].file->getPath();
}

}  // namespace print
