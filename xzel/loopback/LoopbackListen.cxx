// The test variant of the real server: each screen's server core also
// accepts viewers on an ephemeral loopback port, handed to the core's
// acceptor. XZEL_PROBE_PORT_FILE, when set, receives one line per screen:
// the screen and its port. Not installed; the server's own listeners take
// this place in the installed program.

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "io/IpInfo.h"
#include "io/TcpListener.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "xzel/Bridge.h"
#include "xzel/XserverDesktop.h"

namespace {

plat::LogSrc vlog("LoopbackListen");

// Never destroyed: the X server ends the process with the desktops gone,
// and a listener must not outlive the acceptor it hands to.
std::vector<io::TcpListener*>* listeners = new std::vector<io::TcpListener*>;

void attach(int screen, xzel::XserverDesktop* desktop) {
  try {
    auto* l = new io::TcpListener(0, AF_INET, true);
    l->setAcceptor(desktop->core().getIoAcceptor());
    listeners->push_back(l);
    const char* file = getenv("XZEL_PROBE_PORT_FILE");
    if (!file) return;
    FILE* f = fopen(file, screen == 0 ? "w" : "a");
    if (!f) return;
    fprintf(f, "%d %d\n", screen, l->localAddress().getPort());
    fclose(f);
  } catch (plat::Exception& e) {
    vlog.error("screen %d: %s", screen, e.message());
  }
}

const int kInstalled = (xzel::setDesktopCreatedHook(attach), 0);

}  // namespace
