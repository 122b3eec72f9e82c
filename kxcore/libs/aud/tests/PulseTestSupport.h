#pragma once

// What the PulseAudio tests share: a callback that records what a capture
// delivers, a log capture and the settings of a capture of the test process's
// own server.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "aud/AudioFormat.h"
#include "aud/AudioSource.h"
#include "aud/unix/AudioCapturePulse.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogDest.h"
#include "plat/LogSrc.h"

namespace pulsetest {

struct Recorder : aud::AudioCaptureCallback {
  struct Block {
    int frames;
    uint64_t time;
  };
  std::vector<aud::AudioFormat> formats;
  std::vector<Block> blocks;
  std::vector<int16_t> left;  // the first channel of 16-bit little-endian blocks
  int failed = 0;

  void formatChanged(const aud::AudioFormat& f) override { formats.push_back(f); }
  void captureData(const void* data, int frames, uint64_t time) override {
    blocks.push_back({frames, time});
    const aud::AudioFormat& f = formats.back();
    if (f.depth == 16 && f.coding == aud::kIntLittleEndian) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      for (int i = 0; i < frames; i++) {
        const uint8_t* s = bytes + size_t(i) * f.channels * 2;
        left.push_back(int16_t(s[0] | (s[1] << 8)));
      }
    }
  }
  void captureFailed() override { failed++; }

  int64_t frames() const {
    int64_t n = 0;
    for (const Block& b : blocks)
      n += b.frames;
    return n;
  }
  // Every block starts where the one before ended.
  bool contiguous() const {
    for (size_t i = 1; i < blocks.size(); i++) {
      if (blocks[i].time != blocks[i - 1].time + uint64_t(blocks[i - 1].frames)) return false;
    }
    return true;
  }
};

// A parameter set at priority 10 for a scope. Unlike zeltest::ScopedParam it
// tells the change callbacks when it goes, so the thread-safe getters that
// the capture reads follow.
class ScopedParam {
 public:
  ScopedParam(const char* name, const char* value) : name_(name) {
    ok_ = plat::Configuration::global()->setParam(name, value, 10);
  }
  ~ScopedParam() {
    if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name_))
      p->unset(10, true);
  }
  ScopedParam(const ScopedParam&) = delete;
  ScopedParam& operator=(const ScopedParam&) = delete;
  bool ok() const { return ok_; }

 private:
  const char* name_;
  bool ok_;
};

using LogCapture = plattest::LogCapture;

}  // namespace pulsetest
