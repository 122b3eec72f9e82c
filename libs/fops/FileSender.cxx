/*
 * Serves downloads from open file streams on request. addFile() only registers the transfer; each
 * DataReq() then reads from the stream and passes chunks to the receiver until the requested
 * position is reached. Sending the last byte does not end a transfer: it stays in files until
 * Complete() or CancelByReceiver() arrives or DataReq() fails, and finish() then removes it and
 * reports the outcome.
 */
#include "fops/FileSender.h"

#include <algorithm>

#include "fops/ErrorPair.h"
#include "plat/LogSrc.h"

namespace fops {

namespace {

plat::LogSrc vlog("FileSender");

struct FullText {
  char str[plat::Exception::kMessageSize];
  explicit FullText(const plat::Exception& e) { plat::Exception::formatFull(str, e); }
};

// Whole percent of part in total, without overflow for any size.
long long percent(uint64_t part, uint64_t total) {
  return total ? (long long)((unsigned __int128)part * 100 / total) : 0;
}

}  // namespace

struct FileSender::Transfer {
  TransferId id;
  plat::String name;
  uint64_t size = 0;
  // Bytes handed to the receiver so far, and so the position of the next chunk.
  uint64_t sent = 0;
  std::unique_ptr<rdr::InStream> stream;
};

FileSender::FileSender(DataReceiver* receiver, FileCallback* callback)
    : receiver(receiver), callback(callback) {}

FileSender::~FileSender() = default;

FileSender::Transfers::iterator FileSender::find(const TransferId& id) {
  return std::find_if(files.begin(), files.end(),
                      [&](const std::unique_ptr<Transfer>& t) { return t->id == id; });
}

void FileSender::addFile(const TransferId& id, const char* name, uint64_t size,
                         std::unique_ptr<rdr::InStream> stream) {
  vlog.status("New id=%s %s %lld bytes", id.text().c_str(), name, (long long)size);
  // The id comes from the viewer: a repeated one is refused, not asserted.
  if (find(id) != files.end())
    throw plat::Exception(plat::kFmt, "Transfer id=%s is already in progress", id.text().c_str());
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->name.assign(name);
  t->size = size;
  t->stream = std::move(stream);
  files.push_back(std::move(t));
}

void FileSender::DataReq(const TransferId& id, uint64_t upTo) {
  auto i = find(id);
  if (i == files.end()) return;
  Transfer& t = **i;
  uint64_t before = t.sent;
  vlog.debugVerbose("DataReq id=%s %lld (%lld%%)", id.text().c_str(), (long long)upTo,
                    percent(upTo, t.size));
  try {
    // Each request must go past what was sent and stay within the file: with size 1000 and sent
    // 400, upTo may be 401 to 1000. An empty file admits no request and is ended by Complete() or
    // a cancel.
    if (!(t.sent < upTo && upTo <= t.size)) throw plat::ProtocolError("Fops request bad position");
    rdr::InStream& in = *t.stream;
    while (t.sent < upTo) {
      // What the stream holds now, refilled from the file when empty; a
      // file that ends early raises "End of file".
      if (in.nUnread() == 0) in.check(true, 1);
      // The smallest limit wins: with 524288 bytes still asked for and 65536 in the buffer, the
      // chunk has 65536 bytes and the loop goes round again.
      uint64_t n = std::min<uint64_t>({upTo - t.sent, kMaxChunk, uint64_t(in.nUnread())});
      const char* p = in.advance(int(n));
      // p points into the stream's buffer, so the receiver must be done with the bytes before
      // check() refills it.
      receiver->DataChunk(id, t.sent, uint32_t(n), p);
      t.sent += n;
    }
    // Reported once per request, with the sum of its chunks as the delta.
    callback->progress(id, t.sent, t.sent - before);
  } catch (plat::Exception& e) {
    vlog.status("Error id=%s %s: %s", id.text().c_str(), t.name.str(), FullText(e).str);
    try {
      receiver->CancelBySender(id, e);
    } catch (plat::Exception& e2) {
      vlog.status("Error id=%s: cannot send cancel: %s", id.text().c_str(), FullText(e2).str);
    }
    finish(find(id), FileCallback::kFailed, e);
  }
}

void FileSender::CancelByReceiver(const TransferId& id, const plat::Exception& error) {
  auto i = find(id);
  vlog.status("Cancel by receiver id=%s %s: %s", id.text().c_str(),
              i == files.end() ? "(unknown)" : (*i)->name.str(), FullText(error).str);
  if (i != files.end()) finish(i, FileCallback::kFailed, error);
}

void FileSender::Complete(const TransferId& id) {
  auto i = find(id);
  vlog.status("Complete id=%s %s", id.text().c_str(),
              i == files.end() ? "(unknown)" : (*i)->name.str());
  if (i != files.end()) finish(i, FileCallback::kCompleted, ErrorPair());
}

void FileSender::finish(Transfers::iterator i, int status, const plat::Exception& error) {
  if (i == files.end()) return;
  TransferInfo info;
  info.id = (*i)->id;
  info.toDevice = 0;
  // The name can be moved out, since the transfer is erased before the callback runs.
  info.path = std::move((*i)->name);
  info.size = (*i)->size;
  files.erase(i);
  callback->finished(info, status, error);
}

}  // namespace fops
