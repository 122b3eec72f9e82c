#pragma once

#include "rtp/MediaFormat.h"

namespace aud {
struct AudioFormat;
}

namespace rtp {

struct SdpMedia;

// An audio codec as SDP negotiation sees it. Used on the main thread.
class AudioCodecInfo {
 public:
  virtual ~AudioCodecInfo() = default;

  // The encoding name ("opus", "L16", ...); null for a registry.
  virtual const char* getName() const = 0;
  // Appends the formats this codec offers to media.formats, taking payload
  // types from nextPayloadType. capture: the capture format, or null.
  virtual void addOffer(SdpMedia& media, int& nextPayloadType,
                        const aud::AudioFormat* capture) const = 0;
  // Appends this side's format for the peer's offered format remote.
  virtual void addAnswer(const MediaFormat& remote, SdpMedia& media,
                         int& nextPayloadType) const = 0;
  // Whether remote is usable. out (when given) receives this side's format
  // parameters; good (when given with capture) whether remote suits the
  // capture format.
  virtual bool match(const MediaFormat& remote, MediaFormat* out, const aud::AudioFormat* capture,
                     bool* good) const = 0;
};

// Describes one codec to a registry.
class AudioCodecFactory {
 public:
  virtual ~AudioCodecFactory() = default;

  // The name of the codec info.
  virtual const char* getName() const = 0;
  virtual const AudioCodecInfo& getCodecInfo() const = 0;
};

// A codec object for one negotiated format.
class AudioCodec {
 public:
  explicit AudioCodec(const MediaFormat& format) : format_(format) {}
  virtual ~AudioCodec() = default;

  const MediaFormat& format() const { return format_; }

 protected:
  MediaFormat format_;
};

}  // namespace rtp
