#include "rtp/AudioEncoderMgr.h"

#include <algorithm>

namespace rtp {

AudioEncoderMgr& AudioEncoderMgr::instance() {
  static AudioEncoderMgr* mgr = new AudioEncoderMgr;  // lives as long as the process
  return *mgr;
}

void AudioEncoderMgr::registerFactory(AudioEncoderFactory* factory, bool add) {
  auto it = std::find(factories_.begin(), factories_.end(), factory);
  if (add) {
    if (it == factories_.end()) factories_.push_back(factory);
  } else if (it != factories_.end()) {
    factories_.erase(it);
  }
}

}  // namespace rtp
