#include "rtp/SenderOrReceiver.h"

#include "rtp/MediaFormat.h"

namespace rtp {

void SenderOrReceiver::addAnswer(const MediaFormat&, SdpMedia&, int&) {}

bool SenderOrReceiver::matchFormat(const MediaFormat&, MediaFormat&) { return false; }

void SenderOrReceiver::selectFormats(const std::vector<MediaFormat>& remoteFormats,
                                     std::vector<MediaFormat>& answerFormats,
                                     std::vector<MediaFormat>& acceptedFormats) {
  for (const MediaFormat& remote : remoteFormats) {
    MediaFormat out;
    if (!matchFormat(remote, out)) continue;
    answerFormats.push_back(out);
    acceptedFormats.push_back(remote);
  }
}

}  // namespace rtp
