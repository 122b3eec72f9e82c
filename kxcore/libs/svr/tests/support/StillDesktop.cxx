#include "StillDesktop.h"

#include "agent/SServer.h"

namespace svrtest {

StillDesktop::StillDesktop(int width, int height)
    : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, width, height)) {}

void StillDesktop::start(agent::SServer* server) {
  server->setPixelBuffer(&pb);
}

}  // namespace svrtest
