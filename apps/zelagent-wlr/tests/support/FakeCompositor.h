#pragma once

// A compositor of the tests' own, for what sway never does: it offers
// wl_output, wl_shm, wl_seat and screencopy, and answers each capture with
// the buffer description it is given, then, for a copy, writes the rows
// (row r of memory gets the byte value r % 256, or (height - 1 - r) % 256
// when the frame is flagged upside down), sends the flags and "ready". It
// runs on a thread of its own on a socket in a private runtime directory.
// Kept apart from the client headers: the server's and the client's
// protocol headers cannot meet in one file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zeltest {

struct FakeCompositorOptions {
  uint32_t format = 1;  // wl_shm format announced
  uint32_t width = 64, height = 48;
  bool yInvert = false;
  bool neverCopy = false;  // copies are never answered (an output that is off)
};

class FakeCompositor {
 public:
  explicit FakeCompositor(const FakeCompositorOptions& options);
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  bool ok() const;
  const std::string& runtimeDir() const;
  const std::string& display() const;

  // Withdraws the wl_output global (a monitor unplugged), on the
  // compositor's thread; returns once it is gone.
  void removeOutput();

  // Frames the clients asked for, and frame objects they destroyed.
  int framesCreated() const;
  int framesDestroyed() const;
  int copies() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zeltest
