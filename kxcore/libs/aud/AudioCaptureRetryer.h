#pragma once

#include <memory>
#include <string>

#include "aud/AudioFormat.h"
#include "aud/AudioSource.h"
#include "plat/Kickee.h"
#include "plat/NonCopyable.h"
#include "plat/Timer.h"

namespace plat {
class Kicker;
}

namespace aud {

// A capture of a source that keeps itself going: it restarts the capture
// when the source's settings change or the capture fails, retries a start
// that failed with growing delays (500 ms doubling up to 64 s), and pauses
// and resumes it. Starts paused. Belongs to the thread that made it, which
// needs an event loop: its timers run there and the capture's callbacks
// arrive there.
class AudioCaptureRetryer : public AudioCapture,
                            private AudioCaptureCallback,
                            private AudioSource::Callback,
                            private plat::Timer::Callback,
                            private plat::Kickee,
                            plat::NonCopyable {
 public:
  static constexpr int kRestartMs = 500;
  static constexpr int kMaxRetryMs = 64000;

  // source and downstream: not owned; outlive the retryer. downstream has a
  // format when the constructor returns (the default one when the capture
  // did not report any).
  AudioCaptureRetryer(AudioSource& source, AudioCaptureCallback& downstream, int targetMs,
                      int maxMs, const char* streamName);
  ~AudioCaptureRetryer() override;

  // A report of a new format pauses the capture until its owner resumes it;
  // a restarted capture that reports the format downstream already has
  // goes on as before.
  void setPaused(bool paused) override;

  bool paused() const { return paused_; }
  bool capturing() const { return cap_ != nullptr; }

 private:
  void formatChanged(const AudioFormat& format) override;
  void captureData(const void* data, int frames, uint64_t captureTime) override;
  void captureFailed() override;
  void sourceChanged() override;
  bool handleTimeout(plat::Timer* timer) override;
  void kicked(plat::Kicker* kicker) override;

  void startCapture();
  void restart();
  void restartAfterFailure();
  void pauseCapture(bool paused);

  AudioSource& source_;               // not owned
  AudioCaptureCallback& downstream_;  // not owned
  int targetMs_;
  int maxMs_;
  std::string streamName_;
  std::unique_ptr<AudioCapture> cap_;
  bool paused_ = true;
  bool formatReported_ = false;
  // The format downstream last got; all zero, matching no real format, at
  // first.
  AudioFormat format_;
  // The last start failure that was logged, so that each is logged once.
  std::string lastFailureMessage_;
  std::string lastFailureType_;
  plat::Timer restartTimer_{this};
  plat::Timer retryTimer_{this};
  std::unique_ptr<plat::Kicker> kicker_;  // wakes this thread for sourceChanged
};

}  // namespace aud
