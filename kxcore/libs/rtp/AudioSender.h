#pragma once

#include "rtp/TrackSender.h"

namespace aud {
class AudioSource;
}

namespace rtp {

class Track;

// Sends an audio source's sound on a track; the encoding and packets are
// the audio subsystem's.
class AudioSender : public TrackSender {
 public:
  // track, source: not owned; outlive this.
  AudioSender(Track* track, aud::AudioSource* source) : track_(track), source_(source) {}

  Track* track() const { return track_; }
  aud::AudioSource* source() const { return source_; }

 private:
  Track* track_;              // not owned
  aud::AudioSource* source_;  // not owned
};

}  // namespace rtp
