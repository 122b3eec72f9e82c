/*
 * Holds the registered codec factories in a list and answers SDP negotiation by walking it in
 * registration order. Offers draw on the whole list, while answers and matches go to the factories
 * whose name equals the remote encoding name. The encoder manager reuses this list and narrows its
 * element type. The list stores plain pointers and deletes none, so a factory must be unregistered
 * before it is destroyed.
 */
#include "rtp/AudioCodec.h"

#include <algorithm>
#include <cstring>

#include "plat/Exception.h"
#include "rtp/AudioEncoderFactory.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/SdpMedia.h"

namespace rtp {

namespace {

class BadAudioCodec : public plat::Exception {
 public:
  explicit BadAudioCodec(const char* name) noexcept
      : Exception(plat::kFmt, "AudioCodec %s not registered", name ? name : "(none)") {
    setType("BadAudioCodec");
  }
};

// A null name equals only another null; strcmp must not be given one.
bool sameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}

// The result points into mf's own string and is valid only as long as that is.
const char* nameOf(const MediaFormat& mf) {
  return mf.encodingName ? mf.encodingName->c_str() : nullptr;
}

}  // namespace

// Adding a factory twice keeps its first position, so its formats are not offered twice; removing
// an unknown one does nothing.
void AudioCodecMgr::registerCodecFactory(AudioCodecFactory* factory, bool add) {
  auto it = std::find(factories_.begin(), factories_.end(), factory);
  if (add) {
    if (it == factories_.end()) factories_.push_back(factory);
  } else if (it != factories_.end()) {
    factories_.erase(it);
  }
}

AudioCodecFactory& AudioCodecMgr::getCodecFactory(const char* name) const {
  for (AudioCodecFactory* f : factories_)
    if (sameName(f->getName(), name)) return *f;
  throw BadAudioCodec(name);
}

void AudioCodecMgr::addOffer(SdpMedia& media, int& nextPayloadType,
                             const aud::AudioFormat* capture) const {
  PLAT_ASSERT(haveFactories());
  // nextPayloadType is shared across the calls: if the first codec uses up 96 and 97, the next
  // continues at 98.
  for (AudioCodecFactory* f : factories_)
    f->getCodecInfo().addOffer(media, nextPayloadType, capture);
}

// A remote format that no factory is named for adds nothing and raises no error.
void AudioCodecMgr::addAnswer(const MediaFormat& remote, SdpMedia& media,
                              int& nextPayloadType) const {
  for (AudioCodecFactory* f : factories_)
    if (sameName(f->getName(), nameOf(remote)))
      f->getCodecInfo().addAnswer(remote, media, nextPayloadType);
}

// A factory that has the name but rejects the format does not end the search.
bool AudioCodecMgr::match(const MediaFormat& remote, MediaFormat* out,
                          const aud::AudioFormat* capture, bool* good) const {
  for (AudioCodecFactory* f : factories_)
    if (sameName(f->getName(), nameOf(remote)) &&
        f->getCodecInfo().match(remote, out, capture, good))
      return true;
  return false;
}

// The peer's order decides among suitable formats. A format that matches without suiting the
// capture format is passed over, but one whose name is not registered makes getCodecFactory throw.
std::optional<MediaFormat> AudioCodecMgr::findGoodFormat(const SdpMedia& media,
                                                         const aud::AudioFormat& capture) const {
  for (const MediaFormat& mf : media.formats) {
    bool good = false;
    if (getCodecFactory(nameOf(mf)).getCodecInfo().match(mf, nullptr, &capture, &good) && good)
      return mf;
  }
  return std::nullopt;
}

AudioEncoderMgr& AudioEncoderMgr::instance() {
  static AudioEncoderMgr* mgr = new AudioEncoderMgr;  // lives as long as the process
  return *mgr;
}

// The parameter type admits encoder factories alone, which the unchecked cast in getFactory relies
// on.
void AudioEncoderMgr::registerFactory(AudioEncoderFactory* factory, bool add) {
  registerCodecFactory(factory, add);
}

const AudioEncoderFactory& AudioEncoderMgr::getFactory(const char* name) const {
  // Only encoder factories get in, through registerFactory.
  return static_cast<const AudioEncoderFactory&>(getCodecFactory(name));
}

}  // namespace rtp
