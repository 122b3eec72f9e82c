#include "rfb/SConnCallback.h"

namespace rfb {

SConnCallback::~SConnCallback() = default;

void SConnCallback::securityTypeChosen(SConnection&) {}

bool SConnCallback::queryConnect(SConnection&) {
  return true;
}

void SConnCallback::clientInit(SConnection&, bool) {}

void SConnCallback::needColourMap(SConnection&) {}

void SConnCallback::pixelFormatChanged(SConnection&, const PixelFormat&) {}

void SConnCallback::framebufferUpdateRequest(SConnection&, const Rect&, bool, bool) {}

void SConnCallback::keyEvent(SConnection&, uint32_t, bool) {}

void SConnCallback::pointerEvent(SConnection&, const plat::Point&, int, bool) {}

int SConnCallback::preferredEncoding(SConnection&, int, const int*) {
  return -1;
}

void SConnCallback::localCursorChanged(SConnection&) {}

SSecTypeFactoryMgr* SConnCallback::securityTypeFactory() {
  return nullptr;
}

SCipherFactoryMgr* SConnCallback::cipherFactory(SConnection&) {
  return nullptr;
}

kxauth::SAuthProtoFactory* SConnCallback::authProtoFactory(SConnection&) {
  return nullptr;
}

rtp::VideoSource* SConnCallback::videoSource() {
  return nullptr;
}

aud::AudioSource* SConnCallback::audioSource() {
  return nullptr;
}

bool SConnCallback::rekeyAfterAuth(SConnection&) {
  return false;
}

}  // namespace rfb
