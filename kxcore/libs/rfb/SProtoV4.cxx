#include "rfb/SProtoV4.h"

#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rfb/SConnection.h"
#include "rfb/protocolErrors.h"

namespace rfb {

SProtoV4::SProtoV4(SConnection& conn_)
    : SProtoV4Down(conn_),
      step_(step(&SProtoV4::beginFrame)),
      startStep(step(&SProtoV4::beginFrame)),
      endStep(step(&SProtoV4::endFrame)),
      framed(&conn_.getInStream()) {
  if (conn_.minorVersion > 1) throw plat::ProtocolError("bad protocol version");
}

SProtoV4::~SProtoV4() = default;

bool SProtoV4::setStateFn(Step s) {
  step_ = s;
  return true;
}

bool SProtoV4::supportsSync() {
  return conn->getState() == SConnection::kNormal;
}

bool SProtoV4::beginFrame() {
  if (!framed.startMsg(false)) return false;
  step_ = step(&SProtoV4::readMsgType4);
  return true;
}

bool SProtoV4::readMsgType4() {
  msgType = framed.readU16();
  switch (msgType) {
    case 17:
      setStep(&Proto::readEnableExtension);
      return true;
    case 18:
      setStep(&Proto::readExtensionMessage);
      return true;
    case 19:
      setStep(&Proto::readClose);
      return true;
  }
  switch (conn->getState()) {
    case SConnection::kInitialising:
      throwProtocolError("invalid init exts message type %d", msgType);
    case SConnection::kAuthenticated:
      if (msgType == 16) {
        setStep(step(&SProto::readInitData));
        return true;
      }
      throwProtocolError("invalid init message type %d", msgType);
    default:
      if (readClassicMsg(msgType)) return true;
      if (msgType == 20) {
        setStep(&Proto::readSync);
        return true;
      }
      throwProtocolError("invalid message type %d", msgType);
  }
}

bool SProtoV4::endFrame() {
  msgType = -1;
  // Whatever the reader left of the message is dropped.
  if (framed.isInMsg()) {
    framed.skipMsg();
    framed.endMsg();
  }
  step_ = startStep;
  return true;
}

bool SProtoV4::processMsg() {
  for (;;) {
    if (!step_) step_ = endStep;
    const bool ending = step_ == endStep;
    if (!runStep(step_)) return false;
    framed.setCheckpoint();
    if (ending) return true;
  }
}

void SProtoV4::inStreamChanged() {
  // The framed input always follows the connection's input; the readers use
  // it once the writer exists (after security) and the raw input before.
  framed.setUnderlying(&conn->getInStream());
  is = writer_ ? static_cast<rdr::InStream*>(&framed) : &conn->getInStream();
}

void SProtoV4::outStreamChanged() {
  if (writer_) writer_->setUnderlying(&conn->getOutStream());
}

void SProtoV4::createWriter() {
  framed.setUnderlying(&conn->getInStream());
  is = &framed;
  writer_ = std::make_unique<SMsgWriterV4>(conn, &conn->getOutStream());
}

void SProtoV4::writeFailure(const ConnClose& reason) {
  SConnection::State state = conn->getState();
  if (state >= SConnection::kAuthenticated && state <= SConnection::kNormal && writer_) {
    writer_->writeClose(reason);
    return;
  }
  SProtoV4Down::writeFailure(reason);
}

SProtoV4Factory& SProtoV4Factory::instance() {
  static SProtoV4Factory factory;
  return factory;
}

SProto* SProtoV4Factory::create(SConnection& conn) {
  return new SProtoV4(conn);
}

Connection::Version SProtoV4Factory::version(SConnection&) {
  return {4, 1};
}

}  // namespace rfb
