// Seeds of the SDP harness: a viewer's offer of video and audio, the
// server's offer with the viewer's answer behind a NUL, and descriptions
// with every kind of line.

#include <string>
#include <vector>

// Each seed is plain SDP text that the harness splits at the first NUL into an offer and an
// answer.
std::vector<std::string> fuzzSeeds() {
  // Holds values near the edges: a session id of 2^62 + 1, an SSRC above the signed 32-bit range,
  // and an audio section with port 0 that is bundle-only.
  const std::string viewerOffer =
      "v=0\r\no=- 4611686018427387905 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "a=group:BUNDLE 0 1\r\na=msid-semantic: WMS\r\n"
      "m=video 9 RTP/AVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
      "a=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16,1;pf=24/32,le,255,16,255,8,255,0\r\n"
      "a=rtpmap:97 RFB/100000\r\na=rtcp-fb:* nack\r\na=rtcp-fb:96 ccm fir\r\n"
      "a=rtcp-fb:96 ccm pause nowait\r\na=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
      "m=audio 0 RTP/AVPF 111 10\r\na=mid:1\r\na=rtpmap:111 opus/48000/2\r\n"
      "a=fmtp:111 stereo=1; useinbandfec=1\r\na=rtpmap:10 L16/44100/2\r\n"
      "a=ssrc:3735928559 cname:viewer\r\na=ssrc:3735928559 msid:s t\r\na=sendrecv\r\n"
      "a=rtcp-mux\r\na=bundle-only\r\na=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n";
  // The last line has no CRLF, so the text ends, or meets the NUL, in the middle of a line.
  const std::string serverOffer =
      "v=0\r\no=- 77 3 IN IP4 0.0.0.0\r\ns=-\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "a=group:BUNDLE v\r\n"
      "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16\r\n"
      "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=ssrc:5 cname:srv\r\na=sendonly\r\n"
      "a=rtcp-mux";
  // Repeats the offer's mid and payload type, and answers its sendonly with recvonly, so that
  // checkAnswer has a matching pair to compare.
  const std::string viewerAnswer =
      "v=0\r\no=- 77 3 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v\r\n"
      "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=rtcp-fb:96 nack\r\n"
      "a=recvonly\r\na=rtcp-mux\r\n";
  // Includes an IPv6 origin, repeated time lines, a format number of 2^31 - 1 and an empty mid.
  const std::string everyLine =
      "v=0\r\no=u 1 2 IN IP6 ::1\r\ns=name\r\ni=x\r\nu=x\r\ne=x\r\np=x\r\nc=x\r\nb=x\r\n"
      "t=0 0\r\nr=x\r\nt=1 2\r\nz=x\r\nk=x\r\na=tool:t\r\na=group:LS a b\r\n"
      "m=application 9 TCP 1000 2147483647\r\ni=x\r\nc=x\r\nb=x\r\nk=x\r\na=inactive\r\n"
      "m=video 9 RTP/AVP 0\r\na=fmtp:0 x=1\r\na=mid:\r\n";
  // The NUL is built by count because a "\0" literal would append nothing. The server's offer also
  // stands alone, which takes the path without an answer.
  return {viewerOffer, serverOffer + std::string(1, '\0') + viewerAnswer, everyLine,
          serverOffer};
}
