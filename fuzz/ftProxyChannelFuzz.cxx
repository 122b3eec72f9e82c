// Fuzz harness: the local proxy channel's reader, as the desktop user's UI
// program reaches the server through it. The bytes go over a socket pair
// to a real proxy connection whose relay has a second proxy extension to
// offer completed shares on.
//
// Byte 0 places the cut between two writes (0: all in the first); the rest
// is the channel's bytes, frames of PDUs. The channel crosses from the
// desktop user to the server: nothing on it may stop the process or grow
// the server's memory without bound.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "ft/ProxyConnectionManager.h"
#include "ft/ProxyExtension.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket buffers hold the whole input, so the writes never block.
  if (size < 1 || size > 65536) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const size_t split = body * data[0] / 255;
  int fuzzed[2], other[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fuzzed) != 0) return 0;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, other) != 0) {
    close(fuzzed[0]);
    close(fuzzed[1]);
    return 0;
  }
  {
    ft::proxy::ConnectionManager relay;
    ft::ProxyExtension ui, peer;
    ui.setConnectionManager(&relay);
    peer.setConnectionManager(&relay);
    peer.accept(io::IoPtr(new io::FdIo(other[0])));
    ui.accept(io::IoPtr(new io::FdIo(fuzzed[0])));
    fuzz::writeInTwoAndClose(loop, fuzzed[1], data + 1, body, split);
    // The side that took the relayed shares goes last: its offers hold
    // the other side's share proxies.
    ui.closeAll();
    peer.closeAll();
    fuzz::drain(loop);
  }
  close(other[1]);
  fuzz::drain(loop);
  return 0;
}
