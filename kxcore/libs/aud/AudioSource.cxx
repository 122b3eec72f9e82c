/*
 * Keeps the settings for sound capture and tells registered callbacks when they change. A
 * parameter change arrives in AudioSourceWithParams, is stored under the mutex and then passed on
 * by notifyCallbacks(). AudioSourcePulse copies the settings under the same mutex and builds a
 * capture from that copy, so a running capture is not altered by later changes and has to be made
 * anew to follow them.
 */
#include "aud/AudioSource.h"

#include <algorithm>

#include "aud/unix/AudioCapturePulse.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"

namespace aud {

namespace {

plat::StringParameter captureDeviceParam("AudioCaptureDevice",
                                         "The name or index of the device to use for audio capture",
                                         "");
plat::BoolParameter captureOutputParam("AudioCaptureOutput",
                                       "Whether to capture audio input (eg. microphone) or output "
                                       "(sound from other applications)",
                                       true);

}  // namespace

AudioSource::AudioSource() = default;

AudioSource::~AudioSource() {
  // A callback left behind would be called through a dangling pointer.
  const std::vector<Callback*>& cbs = cbs_;
  PLAT_ASSERT(cbs.empty());
}

void AudioSource::addCallback(Callback* cb) {
  plat::MutexLocker lock(mutex_);
  cbs_.push_back(cb);
}

// Removes one entry, so a callback added twice needs two removals; an unknown one is ignored.
void AudioSource::removeCallback(Callback* cb) {
  plat::MutexLocker lock(mutex_);
  auto it = std::find(cbs_.begin(), cbs_.end(), cb);
  if (it != cbs_.end()) cbs_.erase(it);
}

// The mutex is held during the calls, so removeCallback() on another thread waits until the round
// is over. A callback may itself call it because the mutex is recursive.
void AudioSource::notifyCallbacks() {
  plat::MutexLocker lock(mutex_);
  // A copy: a callback may remove itself while being told.
  std::vector<Callback*> list = cbs_;
  for (Callback* cb : list)
    cb->sourceChanged();
}

// Registers before the first read, so a change made in between is not missed.
AudioSourceWithParams::AudioSourceWithParams() {
  captureDeviceParam.addCallback(this);
  captureOutputParam.addCallback(this);
  parameterChanged();
}

AudioSourceWithParams::~AudioSourceWithParams() {
  captureDeviceParam.removeCallback(this);
  captureOutputParam.removeCallback(this);
}

void AudioSourceWithParams::parameterChanged(plat::ConfigParameter*, int) {
  parameterChanged();
}

// The new values are stored before anyone is told, so a callback that starts a capture at once
// already gets them.
void AudioSourceWithParams::parameterChanged() {
  {
    plat::MutexLocker lock(mutex());
    const plat::String& value = captureDeviceParam.getTypedValue();
    // A null value becomes nullopt, as a std::string cannot be built from null.
    device_ = value.get() ? std::optional<std::string>(value.get()) : std::nullopt;
    captureOutput_ = captureOutputParam.getTypedValue();
  }
  notifyCallbacks();
}

AudioSourcePulse::AudioSourcePulse(const char* iconName, bool blankDisplay)
    : iconName_(iconName ? iconName : ""), blankDisplay_(blankDisplay) {}

AudioSourcePulse::~AudioSourcePulse() = default;

// One lock spans all fields, so a uid and environment set together under mutex() are also read
// together.
PulseCaptureSettings AudioSourcePulse::settings() {
  plat::MutexLocker lock(mutex());
  PulseCaptureSettings s;
  s.device = device_;
  s.iconName = iconName_;
  s.captureOutput = captureOutput_;
  s.blankDisplay = blankDisplay_;
  s.uid = uid_;
  s.environment = environment_;
  return s;
}

std::unique_ptr<AudioCapture> AudioSourcePulse::createCapture(AudioCaptureCallback& cb,
                                                              int targetMs, int maxMs,
                                                              const char* streamName) {
  // The capture is made outside the lock: connecting to the sound server
  // may take a while, and other threads must still be able to change the
  // settings meanwhile.
  PulseCaptureSettings s = settings();
  return std::make_unique<AudioCapturePulse>(s, cb, targetMs, maxMs, streamName);
}

}  // namespace aud
