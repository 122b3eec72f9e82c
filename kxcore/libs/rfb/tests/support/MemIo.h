#pragma once

#include <string>

#include "io/Io.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"

namespace rfbtest {

// An Io over memory: what the test feeds is what the server reads, and what
// the server writes collects in a buffer the test takes out. A stalled Io
// plays a viewer that stops reading: what collects counts as unsent.
class MemIo : public io::Io {
 public:
  MemIo();
  ~MemIo() override;

  void setHandler(io::IoHandler* handler, bool wantRead) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override { readableMarked = true; }
  const char* displayName() override { return "memory"; }
  plat::String peerEndpoint() override { return plat::String("memory"); }
  plat::String peerAddress() override { return plat::String("memory"); }
  plat::String myEndpoint() override { return plat::String("memory"); }
  void setTimeout(int ms) override { timeout = ms; }

  // Bytes from the viewer.
  void feed(const std::string& bytes);
  void feed(const void* bytes, int len);
  // Everything the server wrote since the last take.
  std::string take();
  // Forgets what the server wrote.
  void discard();
  // The viewer closed its side.
  void closeInput();

  // Bytes collected since the last take.
  int collected() { return fromServer.length(); }

  bool stalled = false;
  bool readableMarked = false;
  bool shutDown = false;
  int timeout = -1;
  io::IoHandler* handler = nullptr;  // not owned

 private:
  class Collector : public rdr::MemOutStream {
   public:
    explicit Collector(const bool& stalled) : rdr::MemOutStream(-1, 0), stalled_(stalled) {}
    int unflushedBytes() override { return stalled_ ? length() : 0; }

   private:
    const bool& stalled_;  // the Io's flag
  };

  rdr::MemIoStream toServer;
  Collector fromServer{stalled};
};

}  // namespace rfbtest
