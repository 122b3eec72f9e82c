/*
 * Drives each upload from the first data request to the committed file. addFile() registers a
 * transfer and asks for the first window; DataChunk() then stores the data, asks for more through
 * requestData() and, at the full size, commits and sends Complete. Chunks must arrive in order and
 * without gaps, since received is both the byte count and the next expected position. finish()
 * drops a transfer and reports its outcome, while cancel() drops it without a report.
 */
#include "fops/FileReceiver.h"

#include <algorithm>

#include "fops/ErrorPair.h"
#include "plat/LogSrc.h"

namespace fops {

namespace {

plat::LogSrc vlog("FileReceiver");

struct FullText {
  char str[plat::Exception::kMessageSize];
  FullText(const plat::Exception& e, const char* fallback = nullptr) {
    plat::Exception::formatFull(str, e, fallback);
  }
};

// The product is formed in 128 bits because part * 100 can overflow 64; a total of 0 gives 0.
long long percent(uint64_t part, uint64_t total) {
  return total ? (long long)((unsigned __int128)part * 100 / total) : 0;
}

}  // namespace

struct FileReceiver::Transfer {
  TransferId id;
  std::unique_ptr<FileWriter> writer;
  uint64_t size = 0;
  uint64_t received = 0;
  uint64_t nextRequest = 0;
};

FileReceiver::FileReceiver(DataSender* sender, FileCallback* callback)
    : sender(sender), callback(callback) {}

FileReceiver::~FileReceiver() = default;

FileReceiver::Transfers::iterator FileReceiver::find(const TransferId& id) {
  return std::find_if(files.begin(), files.end(),
                      [&](const std::unique_ptr<Transfer>& t) { return t->id == id; });
}

void FileReceiver::addFile(const TransferId& id, std::unique_ptr<FileWriter> writer) {
  uint64_t size = writer->entry().size;
  vlog.status("New id=%s %s %lld bytes", id.text().c_str(), writer->name(), (long long)size);
  // The id comes from the viewer: a repeated one is refused, not asserted.
  if (find(id) != files.end())
    throw plat::Exception(plat::kFmt, "Transfer id=%s is already in progress", id.text().c_str());
  auto owned = std::make_unique<Transfer>();
  owned->id = id;
  owned->writer = std::move(writer);
  owned->size = size;
  // The reference stays valid when the vector grows, because files holds pointers to the
  // transfers.
  Transfer& t = *owned;
  files.push_back(std::move(owned));
  if (size > 0) {
    requestData(t);
    return;
  }
  // An empty file is not asked for: it is complete at once.
  t.writer->commit();
  sender->Complete(id);
  vlog.status("Complete id=%s %s", id.text().c_str(), t.writer->name());
  finish(find(id), FileCallback::kCompleted, ErrorPair());
}

void FileReceiver::requestData(Transfer& t) {
  // For a size of 3000000, the first call asks up to 1048576 and sets nextRequest to 524288. With
  // 524288 received, it asks up to 1572864, so the sender gets new work while half a window is
  // still outstanding. Once upTo equals the size, no further request follows.
  uint64_t upTo = std::min(t.size, t.received + kWindow);
  sender->DataReq(t.id, upTo);
  t.nextRequest = upTo == t.size ? upTo : t.received + kRequestStep;
  vlog.debugVerbose("DataReq id=%s %lld (%lld%%)", t.id.text().c_str(), (long long)upTo,
                    percent(upTo, t.size));
}

void FileReceiver::DataChunk(const TransferId& id, uint64_t position, uint32_t length,
                             const void* bytes) {
  auto i = find(id);
  // Chunks still on their way after a cancel find no transfer and are dropped.
  if (i == files.end()) return;
  Transfer& t = **i;
  try {
    // Written without overflow: the peer chooses both numbers.
    if (position != t.received || length > t.size - t.received)
      throw plat::ProtocolError("Fops write bad position/size");
    t.writer->outStream().writeBytes(bytes, int(length));
    t.received += length;
    bool completed = false;
    if (t.received == t.size) {
      // If the commit raises, the catch block sends a cancel, so the sender is not told of a
      // success first.
      t.writer->commit();
      sender->Complete(id);
      vlog.status("Complete id=%s %s", id.text().c_str(), t.writer->name());
      completed = true;
    } else if (t.received >= t.nextRequest) {
      requestData(t);
    }
    callback->progress(id, t.received, length);
    if (completed) finish(find(id), FileCallback::kCompleted, ErrorPair());
  } catch (plat::Exception& e) {
    auto j = find(id);
    vlog.status("Error id=%s %s: %s", id.text().c_str(),
                j == files.end() ? "(unknown)" : (*j)->writer->name(), FullText(e).str);
    // A failure to send the cancel is only logged, so that finish() below still runs.
    try {
      sender->CancelByReceiver(id, e);
    } catch (plat::Exception& e2) {
      vlog.status("Error id=%s: cannot send cancel: %s", id.text().c_str(), FullText(e2).str);
    }
    finish(j, FileCallback::kFailed, e);
  }
}

void FileReceiver::CancelBySender(const TransferId& id, const plat::Exception& error) {
  auto i = find(id);
  vlog.status("Cancel by sender id=%s %s: %s", id.text().c_str(),
              i == files.end() ? "(unknown)" : (*i)->writer->name(), FullText(error).str);
  if (i != files.end()) finish(i, FileCallback::kFailed, error);
}

void FileReceiver::cancel(const TransferId& id, bool onlyIfKnown, const plat::Exception& error) {
  auto i = find(id);
  if (onlyIfKnown && i == files.end()) return;
  vlog.status("Cancel by receiver id=%s %s: %s", id.text().c_str(),
              i == files.end() ? "(unknown)" : (*i)->writer->name(),
              FullText(error, "cancelled").str);
  // With onlyIfKnown false this is sent for an unknown id too, so an upload can be refused before
  // addFile().
  sender->CancelByReceiver(id, error);
  i = find(id);
  if (i != files.end()) files.erase(i);
}

void FileReceiver::finish(Transfers::iterator i, int status, const plat::Exception& error) {
  if (i == files.end()) return;
  // Filled before the erase, which destroys the writer that supplies the name. The callback comes
  // last and finds the id no longer in progress.
  TransferInfo info;
  info.id = (*i)->id;
  info.toDevice = 1;
  info.path.assign((*i)->writer->name());
  info.size = (*i)->size;
  files.erase(i);
  callback->finished(info, status, error);
}

}  // namespace fops
