#pragma once

#include "rfb/SMsgWriterV5.h"

namespace rfb {

// Generation 6: the framebuffer travels as RTP media, so this writer
// refuses every framebuffer and colour-map message (a call is a fault of
// the server, which stops the process), sends cursor shapes at once as a
// message of their own and carries the SDP texts of the media session.
class SMsgWriterV6 : public SMsgWriterV5 {
 public:
  // Longest SDP text put on the wire; longer ones are cut.
  static constexpr int kMaxSdpLength = 10240;

  // os: the connection's output stream (not owned).
  SMsgWriterV6(SConnection* conn, rdr::OutStream* os);
  ~SMsgWriterV6() override;

  void writeServerInit() override;
  void writeSetColourMapEntries(int first, int count, const ColourMap& cm) override;
  // Asks cb for the cursor at once; nothing waits for an update.
  void setPendingCursor(WriteSetCursorCallback* cb) override;
  // Message 26: the cursor's rectangle around its hotspot and the alpha
  // image in the lossless encoding.
  void writeSetCursor(const Cursor* cursor, const ColourMap* cm) override;
  void alignRegion(Region& region, const plat::Point& origin) override;
  void writeFramebufferUpdateStartUncounted() override;
  void writeFramebufferUpdateEnd() override;
  bool writeRect(const Rect& r, PixelBuffer& pb, PixelBuffer& nativePb) override;
  void writeCopyRect(const Rect& dest, const plat::Point& delta) override;

  // Message 16: the desktop name, a flag and the SDP answer; flushed.
  void writeServerInitV6(const char* sdp, bool flag);
  // Message 25; provisional travels only with an answer. Flushed.
  void writeMediaDescription(bool isOffer, const char* sdp, bool provisional);

 private:
  void writeSdp(rdr::OutStream* s, const char* sdp);
};

}  // namespace rfb
