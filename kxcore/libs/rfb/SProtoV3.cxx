#include "rfb/SProtoV3.h"

#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rfb/SConnection.h"
#include "rfb/protocolErrors.h"

namespace rfb {

SProtoV3::SProtoV3(SConnection& conn_) : SProtoV4Down(conn_), step_(step(&SProtoV3::readMsgType)) {}

SProtoV3::~SProtoV3() = default;

bool SProtoV3::setStateFn(Step s) {
  step_ = s;
  return true;
}

bool SProtoV3::readMsgType() {
  if (is->nUnread() == 0 && !is->check(false, 1)) return false;
  msgType = is->readU8();
  if (!readClassicMsg(msgType)) throwProtocolError("invalid message type %d", msgType);
  return true;
}

bool SProtoV3::processMsg() {
  for (;;) {
    if (!step_) {
      msgType = -1;
      step_ = step(&SProtoV3::readMsgType);
      return true;
    }
    if (!runStep(step_)) return false;
    is->setCheckpoint();
  }
}

bool SProtoV3::processAuthMsg() {
  bool shared = is->readU8() != 0;
  is->setCheckpoint();
  conn->clientInit(shared);
  return true;
}

bool SProtoV3::processInitMsg() {
  if (is->nUnread() == 0 && !is->check(false, 1)) return false;
  throw plat::ProtocolError("invalid RFB 3 init exts message");
}

void SProtoV3::inStreamChanged() {
  is = &conn->getInStream();
}

void SProtoV3::outStreamChanged() {
  if (writer_) writer_->setOutStream(&conn->getOutStream());
}

void SProtoV3::createWriter() {
  writer_ = std::make_unique<SMsgWriterV3>(conn, &conn->getOutStream());
}

SProtoV3Factory& SProtoV3Factory::instance() {
  static SProtoV3Factory factory;
  return factory;
}

SProto* SProtoV3Factory::create(SConnection& conn) {
  SProtoV3* p = new SProtoV3(conn);
  int minor = conn.minorVersion < 7 ? 3 : conn.minorVersion > 8 ? 8 : conn.minorVersion;
  if (minor != conn.minorVersion) {
    conn.minorVersion = minor;
    conn.versionAdjusted = true;
  }
  return p;
}

Connection::Version SProtoV3Factory::version(SConnection&) {
  return {3, 8};
}

}  // namespace rfb
