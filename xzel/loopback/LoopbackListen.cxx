// The test variant of the real server: each screen's server core accepts
// viewers on a loopback port, handed to the core's acceptor: screen 0 on
// XZEL_LOOPBACK_PORT when set, every other on an ephemeral port.
// XZEL_PROBE_PORT_FILE, when set, receives one line per screen: the screen
// and its port. XZEL_PRINT_BACKEND, when set, names the print back-end that
// printing checks (a test's own, beside its own cupsd). Not installed; the
// server's own listeners take this place in the installed program.

#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include "io/IpInfo.h"
#include "io/TcpListener.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "print/CupsApi.h"
#include "xzel/Bridge.h"
#include "xzel/XserverDesktop.h"

namespace {

plat::LogSrc vlog("LoopbackListen");

// Never destroyed: the desktops go at give-up, after the loop's last pass,
// so no connection reaches a core that is gone.
std::vector<io::TcpListener*>* listeners = new std::vector<io::TcpListener*>;

// A port asked for that cannot be had ends the start; otherwise the screen
// goes on without viewers.
void attach(int screen, xzel::XserverDesktop* desktop) {
  const char* fixed = nullptr;
  try {
    fixed = screen == 0 ? getenv("XZEL_LOOPBACK_PORT") : nullptr;
    int port = fixed ? atoi(fixed) : 0;
    if (port < 0 || port > 65535) port = 0;
    auto* l = new io::TcpListener(port, AF_INET, true);
    l->setAcceptor(desktop->core().getIoAcceptor());
    listeners->push_back(l);
    const char* file = getenv("XZEL_PROBE_PORT_FILE");
    if (!file) return;
    FILE* f = fopen(file, screen == 0 ? "w" : "a");
    if (!f) return;
    fprintf(f, "%d %d\n", screen, l->localAddress().getPort());
    fclose(f);
  } catch (plat::Exception& e) {
    if (fixed) throw;
    vlog.error("screen %d: %s", screen, e.message());
  }
}

const int kInstalled = (xzel::setDesktopCreatedHook(attach), 0);

// The environment's text stays for the life of the process.
const int kBackend = (getenv("XZEL_PRINT_BACKEND")
                          ? print::setBackendPathForTests(getenv("XZEL_PRINT_BACKEND"))
                          : void(), 0);

}  // namespace
