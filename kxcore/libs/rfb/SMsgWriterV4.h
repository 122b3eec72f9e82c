#pragma once

#include "rdr/OutStreamV4.h"
#include "rfb/SMsgWriter.h"

namespace rfb {

// Generations 4 and later: every message is one framed message beginning
// with a 16-bit type; an update is a start message, one message per
// rectangle and an end message.
class SMsgWriterV4 : public SMsgWriter {
 public:
  // os: the connection's output stream (not owned); the framed output runs
  // over it.
  SMsgWriterV4(SConnection* conn, rdr::OutStream* os);
  ~SMsgWriterV4() override;

  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;

  void writeFramebufferUpdateStart(const UpdateInfo& ui, int extraRects) override;
  void writeFramebufferUpdateStartUncounted() override;
  void writeFramebufferUpdateEnd() override;

  // Re-targets the framed output at the connection's new output stream.
  void setUnderlying(rdr::OutStream* os);

 protected:
  void writeRectHeader(const Rect& r, int encoding, bool relative) override;
  void finishRect(bool flush) override;
  int largestMessage() override;

 private:
  rdr::OutStreamV4 framed;
};

}  // namespace rfb
