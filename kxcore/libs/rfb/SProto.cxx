#include "rfb/SProto.h"

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"

namespace rfb {

SProto::SProto(SConnection& conn_) : Proto(conn_, conn_.getInStream()) {}

SProto::~SProto() = default;

void SProto::setStep(Step step) {
  setStateFn(step);
}

void SProto::start() {}

bool SProto::processSecurityMsg() {
  return processMsg();
}

bool SProto::processQueryMsg() {
  return processMsg();
}

bool SProto::processAuthMsg() {
  return processMsg();
}

bool SProto::processInitMsg() {
  return processMsg();
}

void SProto::writeServerInit() {
  SMsgWriter* w = writer();
  PLAT_ASSERT(w);
  w->writeServerInit();
}

void SProto::writeSetColourMapEntries(int first, int count, const ColourMap& map) {
  SMsgWriter* w = writer();
  PLAT_ASSERT(w);
  w->writeSetColourMapEntries(first, count, map);
}

void SProto::refreshMedia() {}

void SProto::closing() {}

Security* SProto::securityObject() {
  return nullptr;
}

SMsgWriter* SProto::writer() {
  return nullptr;
}

void SProto::unserialize(rdr::InStream&) {}

void SProto::serialize(rdr::OutStream&) {}

void SProto::inStreamChanged() {}

void SProto::outStreamChanged() {}

void SProto::transportAvailable() {}

void SProto::securityDone() {}

bool SProto::readInitData() {
  bool shared = is->readU8() != 0;
  setStep(nullptr);
  conn->clientInit(shared);
  return true;
}

}  // namespace rfb
