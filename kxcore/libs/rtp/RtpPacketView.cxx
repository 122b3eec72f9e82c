#include "rtp/RtpPacketView.h"

namespace rtp {

namespace {

uint16_t be16(const uint8_t* p) {
  return uint16_t(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool readRtpHeader(size_t length, const uint8_t* bytes, RtpPacketView& view) {
  view = RtpPacketView();
  if (length < 12 || length > kMaxRtpPacketSize) return false;
  if ((bytes[0] & 0xc0) != 0x80) return false;
  view.marker = bytes[1] >> 7;
  view.payloadType = bytes[1] & 0x7f;
  view.sequence = be16(bytes + 2);
  view.timestamp = be32(bytes + 4);
  view.ssrc = be32(bytes + 8);
  if (view.ssrc == 0) return false;
  size_t pos = 12;
  view.csrcLength = size_t(bytes[0] & 0x0f) * 4;
  if (view.csrcLength > length - pos) return false;
  view.csrc = bytes + pos;
  pos += view.csrcLength;
  if (bytes[0] & 0x10) {
    if (length - pos < 4) return false;
    view.extensionLength = size_t(be16(bytes + pos + 2)) * 4;
    pos += 4;
    if (view.extensionLength > length - pos) return false;
    view.extension = bytes + pos;
    pos += view.extensionLength;
  }
  size_t end = length;
  if (bytes[0] & 0x20) {
    if (end == pos) return false;
    size_t padding = bytes[length - 1];
    if (padding > end - pos) return false;
    end -= padding;
  }
  view.payload = bytes + pos;
  view.payloadLength = end - pos;
  view.valid = true;
  return true;
}

}  // namespace rtp
