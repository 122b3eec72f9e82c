#include "aud/AudioCaptureRetryer.h"

#include <algorithm>

#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ipc/Kicker.h"

namespace aud {

namespace {

plat::LogSrc vlog("AudioCaptureRetryer");

}  // namespace

AudioCaptureRetryer::AudioCaptureRetryer(AudioSource& source, AudioCaptureCallback& downstream,
                                         int targetMs, int maxMs, const char* streamName)
    : source_(source),
      downstream_(downstream),
      targetMs_(targetMs),
      maxMs_(std::max(targetMs, maxMs)),
      streamName_(streamName ? streamName : ""),
      kicker_(std::make_unique<plat::Kicker>(static_cast<plat::Kickee*>(this))) {
  source_.addCallback(this);
  startCapture();
  if (!formatReported_) {
    format_ = AudioFormat::defaultFormat();
    downstream_.formatChanged(format_);
  }
}

AudioCaptureRetryer::~AudioCaptureRetryer() {
  // After this no other thread can reach sourceChanged.
  source_.removeCallback(this);
  cap_.reset();
  kicker_.reset();
  restartTimer_.stop();
  retryTimer_.stop();
}

void AudioCaptureRetryer::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    retryTimer_.stop();
    if (cap_) pauseCapture(true);
    return;
  }
  if (!cap_) {
    restart();
    return;
  }
  pauseCapture(false);
  // The capture may have reported a new format meanwhile, which paused us
  // again; restart checks that.
  if (!cap_) restart();
}

void AudioCaptureRetryer::pauseCapture(bool paused) {
  try {
    cap_->setPaused(paused);
  } catch (plat::Exception& e) {
    vlog.status("Failed to pause/resume capture: %s", e.str());
    cap_.reset();
  }
}

void AudioCaptureRetryer::startCapture() {
  PLAT_ASSERT(!cap_);
  try {
    cap_ = source_.createCapture(*this, targetMs_, maxMs_, streamName_.c_str());
    // A capture starts paused. When its owner wants sound and the capture
    // brought no new format to negotiate, nobody else would resume it.
    if (!paused_) {
      pauseCapture(false);
      if (!cap_) restart();
    }
  } catch (plat::Exception& e) {
    if (lastFailureMessage_ != e.message() || lastFailureType_ != e.type()) {
      vlog.status("Failed to start capture: %s", e.str());
      lastFailureMessage_ = e.message();
      lastFailureType_ = e.type();
    }
    restartAfterFailure();
  }
}

void AudioCaptureRetryer::restart() {
  cap_.reset();
  if (paused_) return;
  vlog.debug("Restarting");
  retryTimer_.start(kRestartMs);
}

void AudioCaptureRetryer::restartAfterFailure() {
  cap_.reset();
  if (paused_) return;
  retryTimer_.start(std::clamp(2 * retryTimer_.getInterval(), kRestartMs, kMaxRetryMs));
}

void AudioCaptureRetryer::formatChanged(const AudioFormat& format) {
  formatReported_ = true;
  // Paused until the owner has negotiated the new format and resumes us.
  // The same format again (a restart) needs no negotiation, and its owner,
  // seeing no change, would never resume us: keep going instead.
  if (format != format_) setPaused(true);
  format_ = format;
  downstream_.formatChanged(format);
}

void AudioCaptureRetryer::captureData(const void* data, int frames, uint64_t captureTime) {
  downstream_.captureData(data, frames, captureTime);
}

void AudioCaptureRetryer::captureFailed() {
  // Destroyed from the timer, outside the capture's own call chain.
  restartTimer_.start(0);
}

void AudioCaptureRetryer::sourceChanged() {
  // Any thread, under the source's mutex: only wake our own thread.
  kicker_->kick();
}

void AudioCaptureRetryer::kicked(plat::Kicker*) {
  restart();
}

bool AudioCaptureRetryer::handleTimeout(plat::Timer* timer) {
  if (timer == &retryTimer_)
    startCapture();
  else
    restart();
  return false;
}

}  // namespace aud
