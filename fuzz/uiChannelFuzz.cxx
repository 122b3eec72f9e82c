// Fuzz harness of the readers of the desktop's side channels: the UI
// program's commands on "Ui" (score::UiComms). The first byte picks where
// the input is split into two writes; the rest is what the peer sends,
// framed or not. Whatever arrives, the channel must neither crash nor leak.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/SocketUtil.h"
#include "score/UiComms.h"

namespace {

class QuietCore : public score::UiCommsCore {
 public:
  void disconnectClient(const char* peer, const char* local) override {
    // Texts reach the core as C strings of valid UTF-8.
    if (!peer || !local) abort();
  }
  void reload() override {}
  void uiLocaleChanged() override {}
  void updateStatus() override {}
  void uiActivated() override {}
  void stop(const char*) override {}
};

void writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

void drain(io::FdSelectManager& loop) {
  for (int i = 0; i < 4; i++)
    loop.processEvents(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The socket buffers hold the whole input, so the writes never block.
  if (size < 1 || size > 65536) return 0;
  io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
  const size_t body = size - 1;
  const size_t split = body * data[0] / 255;
  QuietCore core;
  {
    score::UiComms comms(&core);
    int fds[2];
    os::makeSocketPair(fds);
    comms.attach(new io::FdIo(fds[0]));
    writeAll(fds[1], data + 1, split);
    drain(loop);
    writeAll(fds[1], data + 1 + split, body - split);
    drain(loop);
    close(fds[1]);
    drain(loop);
  }
  drain(loop);
  return 0;
}
