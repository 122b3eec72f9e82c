#pragma once

#include <cstdint>

#include "plat/Point.h"
#include "rfb/ConnCallback.h"
#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

namespace aud {
class AudioSource;
}
namespace kxauth {
class SAuthProtoFactory;
}

namespace rtp {
class VideoSource;
}  // namespace rtp

namespace rfb {

class SCipherFactoryMgr;
class SConnection;
class SSecTypeFactoryMgr;

// What a server connection tells its owner, the server's per-client
// connection.
class SConnCallback : public ConnCallback {
 public:
  ~SConnCallback() override;

  // The viewer's security type was accepted.
  virtual void securityTypeChosen(SConnection& conn);
  // Security succeeded: true lets the connection go on at once; false means
  // the owner decides later (queryAccepted or requery). Default true.
  virtual bool queryConnect(SConnection& conn);
  virtual void clientInit(SConnection& conn, bool shared);
  // The first update request arrived while the viewer keeps a colour-mapped
  // format it did not choose: the owner sends the colour map.
  virtual void needColourMap(SConnection& conn);
  virtual void pixelFormatChanged(SConnection& conn, const PixelFormat& pf);
  // withdraw (generations 4 and 5): remove r from the requested area.
  virtual void framebufferUpdateRequest(SConnection& conn, const Rect& r, bool incremental,
                                        bool withdraw);
  virtual void keyEvent(SConnection& conn, uint32_t keysym, bool down);
  virtual void pointerEvent(SConnection& conn, const plat::Point& p, int buttonMask, bool flag);
  // An encoding the server prefers over the viewer's choice; negative: none.
  virtual int preferredEncoding(SConnection& conn, int count, const int* encodings);
  // supportsLocalCursor changed.
  virtual void localCursorChanged(SConnection& conn);
  // The security-type factory manager; none by default.
  virtual SSecTypeFactoryMgr* securityTypeFactory();
  // Generations 5 and 6: the cipher-suite factory manager for conn; none by
  // default.
  virtual SCipherFactoryMgr* cipherFactory(SConnection& conn);
  // The factory of the method-negotiation engine; none by default.
  virtual kxauth::SAuthProtoFactory* authProtoFactory(SConnection& conn);
  // Generation 6: the sources of the video and audio tracks; none by
  // default.
  virtual rtp::VideoSource* videoSource();
  virtual aud::AudioSource* audioSource();
  // Whether the keys are renewed once authentication succeeded; false by
  // default.
  virtual bool rekeyAfterAuth(SConnection& conn);
};

}  // namespace rfb
