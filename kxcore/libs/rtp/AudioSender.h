#pragma once

#include "rtp/TrackSender.h"

namespace rtp {

class AudioSource;
class Track;

// Sends an audio source's sound on a track; the encoding and packets are
// the audio subsystem's.
class AudioSender : public TrackSender {
 public:
  // track, source: not owned; outlive this.
  AudioSender(Track* track, AudioSource* source) : track_(track), source_(source) {}

  Track* track() const { return track_; }
  AudioSource* source() const { return source_; }

 private:
  Track* track_;         // not owned
  AudioSource* source_;  // not owned
};

}  // namespace rtp
