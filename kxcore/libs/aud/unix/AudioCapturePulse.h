#pragma once

#include <pulse/pulseaudio.h>
#include <stdint.h>

#include <memory>

#include "aud/AudioFormat.h"
#include "aud/AudioSource.h"
#include "aud/unix/PulseContext.h"
#include "aud/unix/PulseMainloop.h"
#include "aud/unix/PulseStream.h"
#include "plat/NonCopyable.h"
#include "plat/Timer.h"
#include "rdr/MemOutStream.h"

namespace aud {

// A capture from the PulseAudio sound server, living entirely on the thread
// that made it, which must run an event loop. Raises plat::Exception when it
// cannot start; on return the stream is connected and corked and the format
// has been reported once.
class AudioCapturePulse : public AudioCapture,
                          private plat::Timer::Callback,
                          private PulseContext::StateCallback,
                          private PulseStream::StateCallback,
                          private PulseStream::ReadCallback,
                          private plat::NonCopyable {
 public:
  // cb: not owned; outlives the capture.
  AudioCapturePulse(const PulseCaptureSettings& settings, AudioCaptureCallback& cb, int targetMs,
                    int maxMs, const char* streamName);
  // Undelivered coalesced bytes are discarded; nothing is delivered.
  ~AudioCapturePulse() override;

  // Corks or uncorks without waiting for the server; raises PulseError
  // "pa_stream_cork", with the new state kept.
  void setPaused(bool paused) override;

  const AudioFormat& format() const { return format_; }

  // The capture format of a source, and the sample format and
  // channel map to record it with (changed where the server must convert).
  static AudioFormat formatOf(pa_sample_spec& spec, pa_channel_map& map);

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void contextStateChanged(pa_context* context) override;
  void streamStateChanged(pa_stream* stream) override;
  void streamReadable(pa_stream* stream, size_t bytes) override;

  PulseSourceInfo chooseSource(const PulseCaptureSettings& settings);
  void flush();
  void drop();

  AudioCaptureCallback* callback_;  // not owned
  AudioFormat format_;
  plat::Timer coalesceTimer_;
  PulseMainloop mainloop_;
  // Declared after the loop and in this order, so that they go first, the
  // stream before its context.
  std::unique_ptr<PulseContext> context_;
  std::unique_ptr<PulseStream> stream_;
  rdr::MemOutStream pending_;
  int64_t framePosition_ = 0;
  bool paused_ = true;
};

}  // namespace aud
