#include "ft/ProxyConn.h"

#include "ft/ProxyExtension.h"
#include "ft/ProxyMsgWriter.h"
#include "io/Io.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"

namespace ft {

namespace {

plat::LogSrc vlog("FtProxyConn");

}  // namespace

ProxyConn::ProxyConn(ProxyExtension* ext, io::IoPtr io) : rfb::Connection(nullptr), ext_(ext) {
  // With nothing enabled yet this goes straight to the active state, where
  // enabling takes effect at once.
  startExtensions();
  peerExts.insert(ext_->name());
  start(io.get());
  io_->setHandler(this);
  in_.setUnderlying(&getInStream());
  // No writer yet, so no announcement is written; the extension makes the
  // connection's reader and writer.
  enableExtension(ext_, true);
  writer_ = std::make_unique<ProxyMsgWriter>(&getOutStream());
  ext_->getUploadManager(this);
  ext_->getDownloadManager(this);
  // Held by this connection from here on; until here a failure shuts it.
  io.release();
}

ProxyConn::~ProxyConn() {
  deleteGuard_.markDeleted();
  shutdownStream();
  writer_.reset();
  // Hands the managers back.
  disableExtensions();
}

rfb::MsgWriter* ProxyConn::writer() {
  return closing_ ? nullptr : writer_.get();
}

void ProxyConn::suspendMsgs(bool suspend) {
  if (io_ && !closing_) io_->setHandler(this, !suspend);
}

void ProxyConn::close(const rfb::ConnClose& reason) {
  recordClose(reason);
  if (closing_ || !io_) return;
  vlog.status("closing: %s", reason.message());
  closing_ = true;
  io_->shutdown(false, true);
}

void ProxyConn::shutdownStream() {
  closing_ = true;
  io::Io* io = io_;
  if (!io) return;
  forgetIo();
  io->shutdown(false, false);
}

void ProxyConn::fail(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  vlog.status("%s", text);
  if (closing_ || !io_) return;
  closing_ = true;
  io_->shutdown(false, true);
}

void ProxyConn::readable(io::Io*) {
  plat::DeleteGuard::Watch watch(deleteGuard_);
  try {
    while (!closing_) {
      switch (step_) {
        case Step::kHeader:
          if (!in_.startMsg(false)) return;
          step_ = Step::kPdu;
          break;
        case Step::kPdu: {
          const bool done = ext_->readMessage(in_, *this);
          if (watch.deleted() || !done) return;
          step_ = Step::kEnd;
          break;
        }
        case Step::kEnd:
          // A frame may hold more than its PDU.
          if (in_.isInMsg()) {
            in_.skipMsg();
            in_.endMsg();
          }
          step_ = Step::kHeader;
          break;
      }
      in_.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    if (!watch.deleted()) fail(e);
  }
}

void ProxyConn::writable(io::Io*) {
  if (closing_) return;
  plat::DeleteGuard::Watch watch(deleteGuard_);
  try {
    ext_->writable(*this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    if (!watch.deleted()) fail(e);
  }
}

void ProxyConn::shutdownComplete(io::Io*) {
  // The Io deletes itself once this returns.
  forgetIo();
  closing_ = true;
  ext_->closeConnection(this);
}

}  // namespace ft
