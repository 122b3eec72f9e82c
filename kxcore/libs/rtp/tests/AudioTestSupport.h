#pragma once

// What the audio packetizer and sender tests share: a source whose
// captures deliver a steady signal (on a timer of the capture's thread, or
// when the test says), test encoders that record what reaches them, a
// track host with a datagram endpoint that keeps what is sent, and the
// negotiation of an audio track.

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LockedLog.h"
#include "aud/AudioFormat.h"
#include "aud/AudioSource.h"
#include "io/Dgram.h"
#include "plat/Exception.h"
#include "plat/Mutex.h"
#include "plat/Timer.h"
#include "rtp/AudioEncoderFactory.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/RtpPacket.h"
#include "rtp/SdpMedia.h"
#include "rtp/SdpSession.h"
#include "rtp/Track.h"
#include "rtp/TrackHost.h"

namespace audtest {

// 16-bit little-endian stereo at 48000 Hz, the usual PulseAudio capture.
inline aud::AudioFormat stereo48k() {
  aud::AudioFormat f = aud::AudioFormat::defaultFormat();
  f.coding = aud::kIntLittleEndian;
  return f;
}

class ScriptedSource;

// Delivers blocks of a constant level: by itself every periodMs while
// running (when the source has a period), or on deliver().
class ScriptedCapture : public aud::AudioCapture, private plat::Timer::Callback {
 public:
  ScriptedCapture(ScriptedSource& source, aud::AudioCaptureCallback& cb);
  ~ScriptedCapture() override;

  void setPaused(bool paused) override;
  void deliver(int frames);
  void reportFormat(const aud::AudioFormat& format) {
    format_ = format;
    cb_.formatChanged(format);
  }
  bool paused() const { return paused_; }

 private:
  bool handleTimeout(plat::Timer*) override {
    deliver(frames_);
    return true;
  }

  ScriptedSource& source_;
  aud::AudioCaptureCallback& cb_;
  aud::AudioFormat format_;
  bool paused_ = true;
  uint64_t position_ = 0;
  int frames_;
  int periodMs_;
  plat::Timer timer_{this};
};

class ScriptedSource : public aud::AudioSource {
 public:
  // periodMs 0: blocks come only from deliver().
  explicit ScriptedSource(aud::AudioFormat format = stereo48k(), int periodMs = 0,
                          int blockFrames = 480, int16_t level = 16000)
      : format(format), periodMs(periodMs), blockFrames(blockFrames), level(level) {}

  std::unique_ptr<aud::AudioCapture> createCapture(aud::AudioCaptureCallback& cb, int, int,
                                                   const char* streamName) override {
    {
      plat::MutexLocker lock(mutex());
      lastStreamName = streamName ? streamName : "";
    }
    auto c = std::make_unique<ScriptedCapture>(*this, cb);
    capture = c.get();
    return c;
  }

  const aud::AudioFormat format;
  const int periodMs;
  const int blockFrames;
  const int16_t level;
  // The newest capture; only for tests that drive it on their own thread.
  std::atomic<ScriptedCapture*> capture{nullptr};
  std::atomic<int> live{0};
  std::string lastStreamName;  // under mutex()
};

inline ScriptedCapture::ScriptedCapture(ScriptedSource& source, aud::AudioCaptureCallback& cb)
    : source_(source), cb_(cb), format_(source.format), frames_(source.blockFrames),
      periodMs_(source.periodMs) {
  source_.live++;
  cb_.formatChanged(format_);
}

inline ScriptedCapture::~ScriptedCapture() {
  source_.live--;
  ScriptedCapture* self = this;
  source_.capture.compare_exchange_strong(self, nullptr);
}

inline void ScriptedCapture::setPaused(bool paused) {
  paused_ = paused;
  if (periodMs_ <= 0) return;
  if (paused)
    timer_.stop();
  else
    timer_.start(periodMs_);
}

inline void ScriptedCapture::deliver(int frames) {
  std::vector<uint8_t> block(size_t(frames) * size_t(format_.frameSize()));
  for (int i = 0; i < frames * format_.channels; i++)
    format_.writeSample(block.data(), i, float(source_.level) / 32768.0f);
  cb_.captureData(block.data(), frames, position_);
  position_ += uint64_t(frames);
}

// What the test encoders saw, from whichever thread ran them.
struct EncoderLog {
  plat::Mutex mutex;
  int created = 0;
  std::vector<float> lossRates;
  std::vector<float> firstSamples;  // of each block, scaled to -1..1
  std::vector<float> lastSamples;

  void clear() {
    plat::MutexLocker lock(mutex);
    created = 0;
    lossRates.clear();
    firstSamples.clear();
    lastSamples.clear();
  }
};

inline EncoderLog& encoderLog() {
  static EncoderLog log;
  return log;
}

// One payload per block: the block's frame count (4 bytes) and its first
// frame, at RTP time = capture time. The "big" kind makes payloads that no
// RTP packet holds.
class TestEncoder : public rtp::AudioEncoder {
 public:
  TestEncoder(Callback& cb, const rtp::MediaFormat& format, const aud::AudioFormat& capture,
              bool big)
      : rtp::AudioEncoder(cb, format, capture), big_(big) {
    plat::MutexLocker lock(encoderLog().mutex);
    encoderLog().created++;
  }
  void encode(const void* data, int frames, uint64_t captureTime, int maxPayload) override {
    {
      plat::MutexLocker lock(encoderLog().mutex);
      encoderLog().firstSamples.push_back(capture_.readSample(data, 0));
      encoderLog().lastSamples.push_back(
          capture_.readSample(data, (frames - 1) * capture_.channels));
    }
    std::vector<uint8_t> payload(big_ ? rtp::RtpPacket::kCapacity : 4 + capture_.frameSize());
    payload[0] = uint8_t(frames >> 24);
    payload[1] = uint8_t(frames >> 16);
    payload[2] = uint8_t(frames >> 8);
    payload[3] = uint8_t(frames);
    if (!big_) std::memcpy(payload.data() + 4, data, size_t(capture_.frameSize()));
    (void)maxPayload;
    callback_.packetReady(captureTime == 0, captureTime, int(payload.size()), payload.data());
  }
  void setLossRate(float rate) override {
    plat::MutexLocker lock(encoderLog().mutex);
    encoderLog().lossRates.push_back(rate);
  }

 private:
  bool big_;
};

class TestEncoderFactory : public rtp::AudioEncoderFactory, public rtp::AudioCodecInfo {
 public:
  TestEncoderFactory(const char* name, bool big) : name_(name), big_(big) {}

  const char* getName() const override { return name_; }
  const rtp::AudioCodecInfo& getCodecInfo() const override { return *this; }
  std::unique_ptr<rtp::AudioEncoder> createEncoder(rtp::AudioEncoder::Callback& cb,
                                                   const rtp::MediaFormat& format,
                                                   const aud::AudioFormat& capture) const override {
    return std::make_unique<TestEncoder>(cb, format, capture, big_);
  }

  void addOffer(rtp::SdpMedia& media, int& pt, const aud::AudioFormat*) const override {
    media.formats.push_back({pt++, 48000, name_, "2", {}});
  }
  void addAnswer(const rtp::MediaFormat& remote, rtp::SdpMedia& media, int& pt) const override {
    rtp::MediaFormat f = remote;
    f.payloadType = pt++;
    media.formats.push_back(f);
  }
  bool match(const rtp::MediaFormat& remote, rtp::MediaFormat*, const aud::AudioFormat* capture,
             bool* good) const override {
    if (good && capture) *good = remote.clockRate == capture->sampleRate;
    return true;
  }

 private:
  const char* name_;
  bool big_;
};

// The test encoders in the registry for a scope.
class ScopedTestEncoders {
 public:
  ScopedTestEncoders() {
    rtp::AudioEncoderMgr::instance().registerFactory(&normal, true);
    rtp::AudioEncoderMgr::instance().registerFactory(&big, true);
    encoderLog().clear();
  }
  ~ScopedTestEncoders() {
    rtp::AudioEncoderMgr::instance().registerFactory(&normal, false);
    rtp::AudioEncoderMgr::instance().registerFactory(&big, false);
  }
  TestEncoderFactory normal{"X-TEST", false};
  TestEncoderFactory big{"X-BIG", true};
};

// Keeps every datagram; fails each send with failure when it is set.
class RecordingDgram : public io::Dgram {
 public:
  int send(int count, const io::DgramBuf* bufs) override {
    if (!failure.empty()) throw plat::Exception(failure.c_str());
    std::string d;
    for (int i = 0; i < count; i++)
      d.append(reinterpret_cast<const char*>(bufs[i].data), size_t(bufs[i].len));
    sent.push_back(d);
    return int(d.size());
  }
  io::DgramBuf receive() override { return {}; }
  void setHandler(io::DgramHandler*) override {}
  const char* peerEndpoint() override { return "viewer"; }
  const char* myEndpoint() override { return "server"; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}

  std::vector<std::string> sent;
  std::string failure;
};

// RTP packets only: RTCP has a second byte of 194 to 223.
inline std::vector<std::string> rtpOnly(const std::vector<std::string>& datagrams) {
  std::vector<std::string> out;
  for (const std::string& d : datagrams)
    if (d.size() >= 12 && !(uint8_t(d[1]) >= 194 && uint8_t(d[1]) <= 223)) out.push_back(d);
  return out;
}

class TestHost : public rtp::TrackHost {
 public:
  io::Dgram* dgram() override { return &endpoint; }
  const char* peerName() override { return "192.0.2.7::5900"; }
  int maxDatagramSize() override { return datagramSize; }
  uint32_t newSsrc(const uint32_t*, size_t) override { return ++lastSsrc; }
  void requestNegotiation(bool offerRequired) override {
    negotiations.push_back(offerRequired);
  }
  void sendRtcp(int length, const uint8_t* bytes, const char*) override {
    rtcp.emplace_back(reinterpret_cast<const char*>(bytes), size_t(length));
  }
  void remoteOfferReceived(rtp::Track*) override {}
  void trackRemoved(rtp::Track*) override {}
  void remoteStreamChanged(rtp::Track*) override {}

  RecordingDgram endpoint;
  int datagramSize = 1200;
  uint32_t lastSsrc = 5000;
  std::vector<bool> negotiations;
  std::vector<std::string> rtcp;
};

// The viewer's offer for the track: receiving the formats given.
inline void offerTo(rtp::Track& track, const std::vector<rtp::MediaFormat>& formats) {
  rtp::SdpSession offer = rtp::SdpSession::init("-", 1, 1);
  rtp::SdpMedia m;
  m.type = "audio";
  m.port = 9;
  m.proto = "RTP/AVPF";
  m.mid = "a0";
  m.formats = formats;
  m.direction = rtp::SdpMedia::kRecvOnly;
  m.ssrcs.push_back({2222, "viewer", {}});
  offer.media.push_back(m);
  rtp::SdpSession answer = rtp::SdpSession::init("-", 2, 1);
  track.answerMedia(offer, offer.media[0], answer);
}

// The fields of an RTP packet's fixed header.
struct RtpHeader {
  bool marker;
  int payloadType;
  uint16_t seq;
  uint32_t timestamp;
  uint32_t ssrc;
};

inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline RtpHeader headerOf(const uint8_t* p) {
  return {(p[1] & 0x80) != 0, p[1] & 0x7f, uint16_t(p[2] << 8 | p[3]), be32(p + 4), be32(p + 8)};
}

}  // namespace audtest
