#pragma once

#include <cstdint>
#include <memory>

#include "plat/NonCopyable.h"
#include "rtp/MediaFormat.h"
#include "rtp/TrackSender.h"

namespace rtp {

// One negotiated media stream of a peer connection. The RTP subsystem
// derives from it and turns payloads into packets.
class Track : plat::NonCopyable {
 public:
  static constexpr int kindAudio = 0;
  static constexpr int kindVideo = 1;

  // Throws plat::Exception for a kind other than kindAudio or kindVideo.
  Track(int kind, const MediaFormat& format);
  virtual ~Track();

  int kind() const { return kind_; }
  // "audio" or "video".
  const char* kindName() const;
  const MediaFormat& format() const { return format_; }

  TrackSender* sender() const { return sender_.get(); }
  // Replaces the sender (null removes it); the previous one is deleted.
  void setSender(std::unique_ptr<TrackSender> sender);

  // One payload of the track's media; data is valid during the call.
  virtual void sendPayload(bool endOfFrame, int length, const uint8_t* data) = 0;
  // The largest payload the track carries, in bytes.
  virtual int maxPayloadLen() const { return 1200; }

 private:
  int kind_;
  MediaFormat format_;
  std::unique_ptr<TrackSender> sender_;
};

}  // namespace rtp
