#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/NonCopyable.h"
#include "rtp/AudioCodec.h"

namespace rtp {

class AudioEncoderFactory;

// An ordered list of codec factories that speaks for all of them: offers
// list every codec in registration order, answers and matches go to the
// codecs of the peer's encoding name.
class AudioCodecMgr : public AudioCodecInfo, plat::NonCopyable {
 public:
  bool haveFactories() const { return !factories_.empty(); }
  // In registration order.
  const std::vector<AudioCodecFactory*>& factories() const { return factories_; }

  // The chosen format of media for the capture format: the first one whose
  // codec matches it and suits the capture; none when there is none.
  // Raises "AudioCodec %s not registered" for an unknown encoding name.
  std::optional<MediaFormat> findGoodFormat(const SdpMedia& media,
                                            const aud::AudioFormat& capture) const;

  // AudioCodecInfo
  const char* getName() const override { return nullptr; }
  void addOffer(SdpMedia& media, int& nextPayloadType,
                const aud::AudioFormat* capture) const override;
  void addAnswer(const MediaFormat& remote, SdpMedia& media, int& nextPayloadType) const override;
  bool match(const MediaFormat& remote, MediaFormat* out, const aud::AudioFormat* capture,
             bool* good) const override;

 protected:
  AudioCodecMgr() = default;
  ~AudioCodecMgr() override = default;

  // factory: not owned, lives as long as the process. add true appends it
  // (once); false removes it.
  void registerCodecFactory(AudioCodecFactory* factory, bool add);
  // The first factory whose codec has this name (null matches a codec
  // without a name); raises plat::Exception "AudioCodec %s not registered"
  // (type "BadAudioCodec") when there is none.
  AudioCodecFactory& getCodecFactory(const char* name) const;

 private:
  std::vector<AudioCodecFactory*> factories_;  // not owned
};

// The process-wide registry of audio encoder factories. Filled at start-up
// on the main thread, read afterwards (getFactory also on packetizer
// threads).
class AudioEncoderMgr : public AudioCodecMgr {
 public:
  // Made on first use.
  static AudioEncoderMgr& instance();

  // factory: not owned, lives as long as the process. add true appends it
  // (once); false removes it.
  void registerFactory(AudioEncoderFactory* factory, bool add);
  // As getCodecFactory; name null or absent matches a codec without a name.
  const AudioEncoderFactory& getFactory(const char* name) const;
  const AudioEncoderFactory& getFactory(const std::optional<std::string>& name) const {
    return getFactory(name ? name->c_str() : nullptr);
  }

 private:
  AudioEncoderMgr() = default;
};

}  // namespace rtp
