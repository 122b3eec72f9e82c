#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/Mutex.h"
#include "plat/NonCopyable.h"
#include "plat/ParameterChangedCallback.h"

namespace aud {

struct AudioFormat;

// One running capture, owned by whoever created it. Destroying it stops it.
class AudioCapture {
 public:
  virtual void setPaused(bool paused) = 0;
  virtual ~AudioCapture() = default;
};

// What a capture produces, on the thread that made the capture.
class AudioCaptureCallback {
 public:
  // The format of the blocks that follow.
  virtual void formatChanged(const AudioFormat& format) = 0;
  // frames interleaved frames; captureTime: the position of the first frame
  // in frames at the capture rate. A jump marks a discontinuity.
  virtual void captureData(const void* data, int frames, uint64_t captureTime) = 0;
  // The capture cannot go on and should be restarted.
  virtual void captureFailed() = 0;
  virtual ~AudioCaptureCallback() = default;
};

// Where the server's sound comes from: it starts any number of captures and
// tells its callbacks when its settings change. Shared between threads: the
// settings and the callback list are guarded by its recursive mutex.
class AudioSource : plat::NonCopyable {
 public:
  class Callback {
   public:
    // May come from any thread.
    virtual void sourceChanged() = 0;
    virtual ~Callback() = default;
  };

  AudioSource();
  // Every callback must have been removed.
  virtual ~AudioSource();

  // The result is owned by the caller; cb must outlive it.
  virtual std::unique_ptr<AudioCapture> createCapture(AudioCaptureCallback& cb, int targetMs,
                                                      int maxMs, const char* streamName) = 0;

  void addCallback(Callback* cb);
  void removeCallback(Callback* cb);
  // Calls every callback in order, holding the mutex.
  void notifyCallbacks();

  plat::Mutex& mutex() { return mutex_; }

 private:
  plat::Mutex mutex_;           // recursive
  std::vector<Callback*> cbs_;  // not owned
};

// A source that follows AudioCaptureDevice and AudioCaptureOutput: every
// change of either restarts every capture.
class AudioSourceWithParams : public AudioSource, private plat::ParameterChangedCallback {
 public:
  AudioSourceWithParams();
  ~AudioSourceWithParams() override;

 protected:
  // Read under the mutex.
  std::optional<std::string> device_;  // none at start: absent and empty differ
  bool captureOutput_ = true;

 private:
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  void parameterChanged();
};

// What a PulseAudio capture is started with: a copy taken under the
// source's mutex.
struct PulseCaptureSettings {
  std::optional<std::string> device;
  std::string iconName;
  bool captureOutput = true;
  bool blankDisplay = false;
  int uid = -1;
  std::map<std::string, std::string> environment;
};

// The server's one source: captures from the PulseAudio server of the
// desktop's user.
class AudioSourcePulse : public AudioSourceWithParams {
 public:
  // iconName: announced to the sound server. blankDisplay: the captures
  // connect with DISPLAY blanked (the virtual display's own core).
  AudioSourcePulse(const char* iconName, bool blankDisplay);
  ~AudioSourcePulse() override;

  std::unique_ptr<AudioCapture> createCapture(AudioCaptureCallback& cb, int targetMs, int maxMs,
                                              const char* streamName) override;

  // Hold mutex() around these, then notifyCallbacks().
  int uid() const { return uid_; }
  void setUid(int uid) { uid_ = uid; }
  const std::map<std::string, std::string>& environment() const { return environment_; }
  void setEnvironment(std::map<std::string, std::string> env) { environment_ = std::move(env); }

  // A copy of the settings, taken under the mutex.
  PulseCaptureSettings settings();

 private:
  std::string iconName_;
  bool blankDisplay_;
  int uid_ = -1;
  std::map<std::string, std::string> environment_;
};

}  // namespace aud
