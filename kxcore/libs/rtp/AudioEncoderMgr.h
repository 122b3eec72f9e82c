#pragma once

#include <vector>

#include "plat/NonCopyable.h"

namespace rtp {

class AudioEncoderFactory;

// The process-wide registry of audio encoder factories. Filled at start-up
// on the main thread, read afterwards.
class AudioEncoderMgr : plat::NonCopyable {
 public:
  // Made on first use.
  static AudioEncoderMgr& instance();

  // factory: not owned, lives as long as the process. add true appends it
  // (once); false removes it.
  void registerFactory(AudioEncoderFactory* factory, bool add);
  // In registration order.
  const std::vector<AudioEncoderFactory*>& factories() const { return factories_; }

 private:
  AudioEncoderMgr() = default;
  std::vector<AudioEncoderFactory*> factories_;  // not owned
};

}  // namespace rtp
