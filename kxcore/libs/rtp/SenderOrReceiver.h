#pragma once

#include <vector>

#include "plat/NonCopyable.h"

namespace rtp {

struct MediaFormat;
struct SdpMedia;

// What a track's sender or receiver does in the offer/answer exchange;
// owned by its track.
class SenderOrReceiver : plat::NonCopyable {
 public:
  virtual ~SenderOrReceiver() = default;

  // The track was (re)negotiated or its SSRC changed.
  virtual void descriptionChanged() = 0;
  // The track's pauseState changed on a PAUSE or RESUME.
  virtual void pauseStateChanged() = 0;
  // Adds this side's formats to an offered section, numbering dynamic
  // payload types from nextPayloadType and advancing it.
  virtual void addOffer(SdpMedia& media, int& nextPayloadType) = 0;
  // While an audio track writes an offer: a format of the peer's last offer
  // that the offered section lacks; it may be added. The base adds nothing.
  virtual void addAnswer(const MediaFormat& remoteFormat, SdpMedia& media, int& nextPayloadType);
  // Whether remoteFormat can be used, and the format to answer with. The
  // base accepts nothing.
  virtual bool matchFormat(const MediaFormat& remoteFormat, MediaFormat& outFormat);
  // Appends every remote format that matchFormat accepts to both lists.
  virtual void selectFormats(const std::vector<MediaFormat>& remoteFormats,
                             std::vector<MediaFormat>& answerFormats,
                             std::vector<MediaFormat>& acceptedFormats);
};

}  // namespace rtp
