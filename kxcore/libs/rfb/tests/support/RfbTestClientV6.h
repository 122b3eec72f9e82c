#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RfbTestClientV5.h"
#include "VideoPayloadDecoder.h"

namespace rfbtest {

// A viewer of generation 6: the security of generation 5, then ClientInit
// with an SDP offer, ServerInit with the answer, media descriptions in
// both directions (25), pointer events with an absolute flag (5) and the
// cursor message (26). The media itself travels outside the RFB stream:
// the test hands the payloads of the video track to the viewer's decoder.
class RfbTestClientV6 : public RfbTestClientV5 {
 public:
  // fd: not owned.
  RfbTestClientV6(int fd, Wait wait);
  // io: not owned; the server side of the MemIo; wait runs the server.
  RfbTestClientV6(MemIo* io, Wait wait);
  ~RfbTestClientV6() override;

  struct ServerInitV6 {
    std::string name;
    int flag = -1;
    std::string sdp;
  };
  struct MediaDescription {
    bool isOffer = false;
    bool provisional = false;
    std::string sdp;
  };
  struct CursorShape {
    int left = 0, top = 0, right = 0, bottom = 0;
    uint32_t encoding = 0;
    std::string image;  // the encoder's body
  };

  // The messages of a framed byte stream (frames joined, types kept);
  // ClientError when it ends inside a frame or a message.
  static std::vector<std::string> framedMessages(const std::string& bytes);
  // Message bodies with their type, as they travel.
  static std::string clientInitMsg(bool shared, const std::string& offer);
  static std::string mediaDescriptionMsg(bool isOffer, bool provisional, const std::string& sdp);
  static std::string pointerMsg(int x, int y, uint32_t mask, bool absolute);
  // An offer of one RFB video line, payload type 96, whose format
  // parameters are fmtp (none when empty).
  static std::string videoOffer(const std::string& fmtp);
  // ClientError for another type or a malformed body.
  static ServerInitV6 parseServerInit(const std::string& msg);
  static MediaDescription parseMediaDescription(const std::string& msg);
  static CursorShape parseCursor(const std::string& msg);

  ServerInitV6 clientInitV6(bool shared, const std::string& offer);
  // The whole road to ServerInit with the test suite and a method.
  ServerInitV6 connectV6(const std::string& offer, const Offer& suites = Offer(),
                         int method = kUserPasswd, const std::string& user = "viewer");
  void sendMediaDescription(bool isOffer, bool provisional, const std::string& sdp);
  // The next message, which must be a media description.
  MediaDescription readMediaDescription();
  void sendPointer(int x, int y, uint32_t mask, bool absolute);

  // The viewer's side of its video track.
  VideoPayloadDecoder video;
};

}  // namespace rfbtest
