#include "hosted/DataRelayConnector.h"

#include <cstring>

#include "crypto/Sha.h"
#include "io/Io.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace hosted {

namespace {

plat::LogSrc vlog("DataRelay");

}  // namespace

DataRelayException::DataRelayException(const char* reason)
    : plat::Exception(plat::kFmt, "Session rejected: %s", reason) {}

std::string DataRelayConnector::failedReason(int code) {
  switch (code) {
    case 0:
      return "Invalid message";
    case 1:
      return "Unknown session Id";
    case 2:
      return "Invalid response to challenge";
    case 3:
      return "Timeout waiting for peer";
    default:
      return "unknown reason " + std::to_string(code);
  }
}

DataRelayConnector::DataRelayConnector(std::unique_ptr<io::IoConnector> underlying,
                                       const plat::MBuf<unsigned char>& sessionId,
                                       const plat::MBuf<unsigned char>& sharedSecret)
    : underlying_(std::move(underlying)),
      sessionId_(sessionId.data(), sessionId.length()),
      sharedSecret_(sharedSecret.data(), sharedSecret.length(), true),
      keepAliveTimer_(&timerCb_),
      joinTimer_(&timerCb_) {
  timerCb_.owner = this;
}

DataRelayConnector::~DataRelayConnector() {
  keepAliveTimer_.stop();
  joinTimer_.stop();
  io_.reset();
  underlying_.reset();
}

void DataRelayConnector::startConnect() {
  if (sessionId_.length() > kMaxPayload) {
    failed(plat::Exception(plat::kFmt, "Data-Relay session id of %d bytes is longer than %d",
                           sessionId_.length(), kMaxPayload));
    return;
  }
  if (!underlying_) {
    failed(plat::Exception("Data-Relay connector has no underlying connector"));
    return;
  }
  underlying_->start(this);
}

void DataRelayConnector::connected(io::IoConnector* connector, io::IoPtr io) {
  vlog.debug("Underlying %s connection established", connector->methodName());
  io->setHandler(this, true);
  io_ = std::move(io);
  // The connector reported last and touches nothing after its call.
  underlying_.reset();
  try {
    rdr::OutStream& os = io_->getOutStream();
    os.writeBytes(kBanner, int(sizeof(kBanner) - 1));
    writeMessage(kJoin, sessionId_.data(), sessionId_.length());
  } catch (plat::Exception& e) {
    fail(e);
    return;
  }
  if (joinTimeoutMs_ >= 0) joinTimer_.start(joinTimeoutMs_);
  keepAliveTimer_.start(kKeepAliveMs);
}

void DataRelayConnector::connectFailed(io::IoConnector*, const plat::Exception& e) {
  failed(e);
}

int DataRelayConnector::readMessage(uint8_t& type, uint8_t (&payload)[kMaxPayload]) {
  rdr::InStream& is = io_->getInStream();
  type = is.readU8();
  const int version = is.readU8();
  const int length = is.readU8();
  const void* bytes = is.readBytes(payload, length);
  if (bytes != payload && length) memcpy(payload, bytes, size_t(length));
  is.setCheckpoint();
  if (version != 0) throw plat::Exception("Unsupported protocol version");
  return length;
}

void DataRelayConnector::readable(io::Io*) {
  try {
    while (io_) {
      uint8_t type = 0;
      uint8_t payload[kMaxPayload];
      const int length = readMessage(type, payload);
      // After the hand-over the callback may have destroyed this.
      if (handleMessage(type, payload, length) == Next::kHandedOver) return;
      // What is buffered is handled now; what the socket holds waits for
      // the next event, so that a relay that never stops sending cannot
      // hold the loop.
      if (io_ && io_->getInStream().nUnread() == 0) return;
    }
  } catch (rdr::BlockException&) {
    // The rest of the message comes with a later event.
  } catch (rdr::EndOfStream&) {
    fail(plat::Exception("Data-Relay ioShutdown"));
  } catch (plat::Exception& e) {
    fail(e);
  }
}

DataRelayConnector::Next DataRelayConnector::handleMessage(uint8_t type, const uint8_t* payload,
                                                           int length) {
  switch (type) {
    case kFailed:
      if (length == 1) {
        DataRelayException e(failedReason(payload[0]).c_str());
        vlog.debug("received FAILED: %s", e.message());
        throw e;
      }
      break;
    case kChallenge:
      if (!challenged_ && length >= kMinChallenge) {
        vlog.debug("received CHALLENGE");
        challenged_ = true;
        sendChallengeResponse(payload, length);
        return Next::kMore;
      }
      break;
    case kKeepAliveAck:
      if (length == 0) {
        vlog.debug("received KEEP_ALIVE_ACK");
        return Next::kMore;
      }
      break;
    case kStartTransfer:
      if (challenged_ && length == 0) {
        vlog.debug("received START_TRANSFER");
        writeMessage(kStartAck, nullptr, 0);
        keepAliveTimer_.stop();
        // Once handed over, a late join time-out would be a second result.
        joinTimer_.stop();
        io::IoPtr io = std::move(io_);
        io->setHandler(nullptr, true);
        IoConnectorBase::connected(std::move(io));
        return Next::kHandedOver;
      }
      break;
    default:
      break;
  }
  throw plat::Exception("Server protocol error");
}

void DataRelayConnector::writeMessage(uint8_t type, const void* payload, int length) {
  // Every payload we send is checked or fixed in size before.
  PLAT_ASSERT(length >= 0 && length <= kMaxPayload);
  rdr::OutStream& os = io_->getOutStream();
  os.writeU8(type);
  os.writeU8(0);
  os.writeU8(uint8_t(length));
  if (length) os.writeBytes(payload, length);
  os.flush();
}

void DataRelayConnector::sendChallengeResponse(const uint8_t* challenge, int length) {
  // SHA-1 is what the relay checks; the digest proves knowledge of the
  // secret for this session and this challenge only.
  crypto::Sha sha(160, true);
  sha.update(size_t(sharedSecret_.length()), sharedSecret_.data());
  sha.update(size_t(sessionId_.length()), sessionId_.data());
  sha.update(size_t(length), challenge);
  plat::MBuf<unsigned char> digest(kResponseLength);
  sha.final(digest.data(), size_t(digest.length()));
  writeMessage(kChallengeResponse, digest.data(), digest.length());
}

void DataRelayConnector::shutdownComplete(io::Io* io) {
  if (io != io_.get()) return;
  // The connection is deleting itself.
  (void)io_.release();
  fail(plat::Exception("Data-Relay ioShutdown"));
}

bool DataRelayConnector::TimerCb::handleTimeout(plat::Timer* timer) {
  return owner->timedOut(timer);
}

bool DataRelayConnector::timedOut(plat::Timer* timer) {
  if (timer == &joinTimer_) {
    fail(plat::Exception("Peer did not join Data-Relay session"));
    return false;
  }
  if (!io_) return false;
  try {
    writeMessage(kKeepAlive, nullptr, 0);
  } catch (plat::Exception& e) {
    fail(e);
    return false;
  }
  return true;
}

void DataRelayConnector::fail(const plat::Exception& e) {
  io_.reset();
  joinTimer_.stop();
  keepAliveTimer_.stop();
  failed(e);
}

}  // namespace hosted
