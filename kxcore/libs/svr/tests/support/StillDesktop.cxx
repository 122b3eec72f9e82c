#include "StillDesktop.h"

#include "svr/SServer.h"

namespace svrtest {

StillDesktop::StillDesktop(int width, int height)
    : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, width, height)) {}

void StillDesktop::start(svr::SServer* server) {
  server->setPixelBuffer(&pb);
}

}  // namespace svrtest
