/*
 * Cuts a connection's byte stream into named messages and hands each body to the reader registered
 * under its name. stateFn holds the next step: readStart waits for a frame, readName picks the
 * reader, readBody runs it and skipRest drops what remains, then the cycle begins again.
 * processMsgs and readMessage both drive these steps and set a checkpoint after each finished one.
 * Readers and callbacks may destroy the channel, so both loops and tellAttached check a
 * deleteGuard watch before touching members again.
 */
#include "io/MsgIpc.h"

#include <string.h>

#include <vector>

#include "io/Io.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("Ipc");

const char* orNull(const char* text) {
  return text ? text : "<null>";
}

}  // namespace

MsgIpc::Reader::~Reader() {
  if (ipc) ipc->removeReader(this);
}

void MsgIpc::Reader::ipcDestroyed(MsgIpc* channel) {
  if (ipc == channel) ipc = nullptr;
}

MsgIpc::Callback::~Callback() = default;

MsgIpc::MsgIpc(Callback* callback, const char* name, bool paused, bool logDiscards)
    : ipc(name, this, paused),
      callback(callback),
      out(&ipc.getNullOutStream()),
      current(readers.end()),
      logDiscards(logDiscards) {}

MsgIpc::~MsgIpc() {
  // Marked first, so that a loop further up the stack learns that the channel is gone.
  deleteGuard.markDeleted();
  while (!readers.empty()) {
    Reader* r = readers.begin()->second;
    // This drops all names of r at once, so a reader with several names is told only once.
    removeReader(r);
    r->ipcDestroyed(this);
  }
  if (closeOnDestroy) close(false);
}

void MsgIpc::ioAccept(IoPtr io) {
  ipc.ioAccept(std::move(io));
  in.setUnderlying(ipc.getInStream());
  out.setUnderlying(&ipc.getOutStream());
  stateFn = &MsgIpc::readStart;
  haveCurrent = false;
  // Comes last because attached() may already write, or destroy the channel.
  tellAttached();
}

void MsgIpc::addReader(const char* name, Reader* r) {
  auto it = readers.find(name);
  if (it != readers.end()) {
    it->second = r;
  } else {
    readers.emplace(plat::String(name), r);
  }
}

// current must not outlive its entry, as readBody dereferences it; a reader that removes itself
// inside processMsg ends up here too.
void MsgIpc::eraseEntry(Readers::iterator it) {
  if (haveCurrent && it == current) {
    // The message being read is skipped.
    haveCurrent = false;
    if (stateFn == &MsgIpc::readBody) stateFn = &MsgIpc::skipRest;
  }
  readers.erase(it);
}

void MsgIpc::removeReader(Reader* r) {
  for (auto it = readers.begin(); it != readers.end();) {
    auto next = std::next(it);
    if (it->second == r) eraseEntry(it);
    it = next;
  }
}

void MsgIpc::removeReaderName(const char* name) {
  auto it = readers.find(name);
  if (it != readers.end()) eraseEntry(it);
}

// Calls attached() once per reader, not per name: one reader under three names gets one call.
void MsgIpc::tellAttached() {
  std::vector<Reader*> distinct;
  for (auto& entry : readers) {
    bool seen = false;
    for (Reader* r : distinct)
      seen = seen || r == entry.second;
    if (!seen) distinct.push_back(entry.second);
  }
  plat::DeleteGuard::Watch watch(deleteGuard);
  for (Reader* r : distinct) {
    // A reader may remove another one meanwhile.
    bool still = false;
    for (auto& entry : readers)
      still = still || entry.second == r;
    if (still) r->attached(this);
    if (watch.deleted()) return;
  }
}

// The null input is what ends processMsgs; out falls back to the null stream so that writeMsg
// still has somewhere to write.
void MsgIpc::detachStreams() {
  in.setUnderlying(nullptr);
  out.setUnderlying(&ipc.getNullOutStream());
}

rdr::OutStreamV4& MsgIpc::writeMsg(const char* name) {
  // Refused before startMsg, so no half-written frame is left in the stream.
  if (callback && !callback->allowMsg(this, name, true)) {
    vlog.status("%s: Message '%s' not currently allowed", getName(), name);
    throw plat::Exception("MsgIpc::writeMsg: Message not currently allowed");
  }
  if (logDiscards && !ipc.isAttached()) {
    vlog.debug("%s: Discarding message '%s'", getName(), name);
  }
  out.startMsg();
  out.writeString8(name);
  return out;
}

void MsgIpc::processMsgs() {
  plat::DeleteGuard::Watch watch(deleteGuard);
  while (in.getUnderlying()) {
    PLAT_ASSERT(stateFn);
    bool done;
    try {
      done = (this->*stateFn)();
    } catch (rdr::BlockException&) {
      if (watch.deleted()) return;
      break;
    }
    if (watch.deleted()) return;
    // Without progress no checkpoint is set; stateFn still names the step to go on with when more
    // data comes.
    if (!done) break;
    in.setCheckpoint();
  }
}

bool MsgIpc::readStart() {
  if (!in.startMsg(false)) return false;
  stateFn = &MsgIpc::readName;
  return true;
}

bool MsgIpc::readName() {
  int len = in.readU8();
  in.readStringInto(len, msgName, true);
  const char* name = msgName.str();
  // "badMsg" passes even when another name is expected, so that a peer's refusal can be reported
  // as such below.
  if (!expectedName.isNull() && strcmp(name, expectedName.get()) != 0 &&
      strcmp(name, "badMsg") != 0) {
    throw plat::Exception(plat::kFmt, "MsgIpc: expected message %s, got %s", expectedName.get(),
                          name);
  }
  auto it = readers.find(name);
  // The catch-all is tried only after the exact name. It also receives "badMsg", and the exception
  // below is then not raised.
  if (it == readers.end()) it = readers.find(static_cast<const char*>(nullptr));
  if (it != readers.end()) {
    current = it;
    haveCurrent = true;
    stateFn = &MsgIpc::readBody;
    return true;
  }
  if (strcmp(name, "badMsg") == 0) {
    plat::String reported = in.readString8(true);
    vlog.status("%s: Peer reports bad msg name '%s'", getName(), reported.str());
    throw plat::Exception(plat::kFmt, "MsgIpc: expected message %s, peer reports bad msg name '%s'",
                          orNull(expectedName.get()), reported.str());
  }
  // Set before close(), which clears stateFn; the other order would give a closed channel a step
  // to run.
  stateFn = &MsgIpc::skipRest;
  if (replyBadMsg) {
    writeMsg("badMsg").writeString8(name);
    out.endMsg(true);
  } else {
    // 'A' is 65, so a name starting with '@' (64) or a digit (48 to 57) closes the channel if
    // closeOnBadName is set.
    vlog.status("%s: Bad msg name '%s'", getName(), name);
    // Names of real messages start with a letter; anything else means the
    // peer does not speak this protocol.
    if (closeOnBadName && static_cast<unsigned char>(name[0]) <= 64) close(true);
  }
  return true;
}

// Entered again from the top while the reader needs more data, so allowMsg is asked at each
// attempt, not once per message.
bool MsgIpc::readBody() {
  if (callback && !callback->allowMsg(this, msgName.str(), false)) {
    vlog.status("%s: Message '%s' not currently allowed", getName(), msgName.str());
    haveCurrent = false;
    stateFn = &MsgIpc::skipRest;
    return true;
  }
  PLAT_ASSERT(haveCurrent);
  Reader* r = current->second;
  plat::DeleteGuard::Watch watch(deleteGuard);
  bool handled = r->processMsg(msgName.str(), in, this);
  // The value returned here does not matter: both loops look at their own watch before they look
  // at the result.
  if (watch.deleted()) return false;
  if (!handled) return false;
  haveCurrent = false;
  stateFn = &MsgIpc::skipRest;
  return true;
}

bool MsgIpc::skipRest() {
  if (in.isInMsg()) {
    in.skipMsg();
    in.endMsg();
  }
  stateFn = &MsgIpc::readStart;
  return true;
}

void MsgIpc::readMessage(const char* expected) {
  // Must begin between messages. A closed channel, whose stateFn is null, is refused here as well.
  if (stateFn != &MsgIpc::readStart) {
    throw plat::Exception("MsgIpc::readMessage: not in state startMsg");
  }
  if (!in.getUnderlying()) throw plat::Exception("MsgIpc::readMessage: not connected");
  expectedName.assign(expected);
  plat::DeleteGuard::Watch watch(deleteGuard);
  try {
    do {
      bool done;
      try {
        done = (this->*stateFn)();
      } catch (rdr::BlockException&) {
        done = false;
      }
      if (watch.deleted()) throw plat::Exception("MsgIpc::readMessage: channel destroyed");
      // The step may have closed the channel. This must be known before the loop calls through
      // stateFn again.
      if (!stateFn || !in.getUnderlying()) {
        throw plat::Exception("MsgIpc::readMessage: not connected");
      }
      if (done) in.setCheckpoint();
    } while (stateFn != &MsgIpc::readStart);
  } catch (plat::Exception& e) {
    // Once the channel is destroyed even getName() is out of reach, so the exception passes on
    // with nothing touched.
    if (watch.deleted()) throw;
    vlog.status("%s: %s", getName(), e.message());
    // Drops the rest of the failed message so that the next readMessage starts at a frame. An
    // error in doing so is only logged; the first exception is the one the caller gets.
    if (in.getUnderlying() && in.isInMsg()) {
      try {
        in.skipMsg();
        in.endMsg();
      } catch (plat::Exception& e2) {
        vlog.error("%s: skip error: %s", getName(), e2.message());
      }
    }
    // A null stateFn stays null, as it marks a closed channel.
    if (stateFn) stateFn = &MsgIpc::readStart;
    haveCurrent = false;
    expectedName.take(nullptr);
    throw;
  }
  expectedName.take(nullptr);
}

void MsgIpc::waitForMsg(const char* name) {
  for (;;) {
    readMessage(nullptr);
    if (name && strcmp(msgName.str(), name) == 0) return;
  }
}

void MsgIpc::readUntilEnd() {
  try {
    for (;;)
      readMessage(nullptr);
  } catch (rdr::EndOfStream&) {
  }
}

void MsgIpc::close(bool tellCallback) {
  // Asked before closeIo() detaches the connection; a second close() finds nothing attached and
  // tells nobody.
  bool wasAttached = ipc.isAttached();
  ipc.closeIo();
  detachStreams();
  stateFn = nullptr;
  haveCurrent = false;
  if (!wasAttached) return;
  plat::DeleteGuard::Watch watch(deleteGuard);
  tellAttached();
  if (watch.deleted()) return;
  if (tellCallback && callback) callback->closed(this);
}

// Unlike close(), this does not call tellAttached or the callback.
IoPtr MsgIpc::releaseIo() {
  if (in.getUnderlying()) {
    if (in.isInMsg()) {
      in.skipMsg();
      in.endMsg();
    }
    // The next owner reads the stream from here, checkpoint included.
    in.setCheckpoint();
  }
  IoPtr io = ipc.detach();
  detachStreams();
  stateFn = nullptr;
  haveCurrent = false;
  return io;
}

void MsgIpc::ioClosed() {
  detachStreams();
  plat::DeleteGuard::Watch watch(deleteGuard);
  tellAttached();
  if (watch.deleted()) return;
  if (callback) callback->closed(this);
}

void MsgIpc::ioError(const plat::Exception& e) {
  if (callback) callback->error(this, e);
}

void MsgIpc::dataAvailable(Ipc&) {
  processMsgs();
}

void MsgIpc::closed(Ipc&) {
  ioClosed();
}

void MsgIpc::error(Ipc&, const plat::Exception& e) {
  ioError(e);
}

}  // namespace io
