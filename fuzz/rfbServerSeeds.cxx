// Seeds of the server harness: valid sessions that walk the protocol,
// built here from RFC 6143, the framing of generation 4 and the messages of
// generations 5 and 6.

#include <string>
#include <vector>

#include "RfbTestClient.h"

namespace {

using rfbtest::Bytes;

// Client messages of one generation (3 to 6).
std::vector<std::string> messages(int major) {
  const bool v4 = major >= 4;
  auto start = [v4](int type) {
    Bytes b;
    if (v4)
      b.u16(unsigned(type));
    else
      b.u8(unsigned(type));
    return b;
  };
  rfbtest::WirePixelFormat pf;
  // Viewer formats the encoders must serve: rgb565 big-endian, bgr233 and a
  // colour-map format.
  rfbtest::WirePixelFormat rgb565{16, 16, true, true, 31, 63, 31, 11, 5, 0};
  rfbtest::WirePixelFormat bgr233{8, 8, false, true, 3, 7, 7, 6, 3, 0};
  rfbtest::WirePixelFormat pal8{8, 8, false, false, 0, 0, 0, 0, 0, 0};
  const std::string setEncodings[] = {
      start(2).u8(0).u16(6).s32(5).s32(0).s32(1).s32(-239).s32(-223).s32(-314).s,
      // Each compressing encoding first, so that each becomes the current one.
      start(2).u8(0).u16(2).s32(16).s32(-239).s,
      start(2).u8(0).u16(2).s32(24).s32(-223).s,
      start(2).u8(0).u16(1).s32(15).s,
      start(2).u8(0).u16(2).s32(21).s32(-26).s,
      start(2).u8(0).u16(1).s32(22).s,
  };
  const std::string key = start(4).u8(1).u16(0).u32(0x61).s;
  const std::string cut = start(6).u8(0).u16(0).str32("clipboard").s;
  // Generation 6 has no pixel formats, update requests or classic pointer
  // events: its picture is video, negotiated again with media descriptions.
  const std::vector<std::string> classic = {
      start(0).u8(0).u16(0).raw(rgb565.encode()).s,
      start(0).u8(0).u16(0).raw(bgr233.encode()).s,
      start(0).u8(0).u16(0).raw(pal8.encode()).s,
      start(3).u8(0).u16(0).u16(0).u16(64).u16(48).s,
      start(3).u16(0).u16(0).u16(64).u16(48).u8(0).u8(0).s,
      start(5).u8(1).u16(10).u16(10).s,
  };
  std::vector<std::string> list;
  if (major == 6) {
    const std::string offer =
        "v=0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 RFB/100000\r\n"
        "a=fmtp:96 enc=0,1;pf=8/8,le,pal\r\n";
    list.insert(list.end(), std::begin(setEncodings), std::end(setEncodings));
    list.push_back(key);
    list.push_back(start(5).s32(3).s32(4).u32(1).u8(0).s);
    list.push_back(start(5).s32(-1).s32(0x7fffffff).u32(0).u8(1).s);
    list.push_back(start(25).u8(1).str32(offer).s);
    list.push_back(start(25).u8(0).u8(1).str32("v=0\r\n").s);
    list.push_back(cut);
  } else {
    list.push_back(start(0).u8(0).u16(0).raw(pf.encode()).s);
    list.insert(list.end(), std::begin(setEncodings), std::end(setEncodings));
    list.insert(list.end(), classic.begin(), classic.end() - 1);
    list.push_back(key);
    list.push_back(classic.back());
    list.push_back(cut);
  }
  if (v4) {
    list.push_back(start(17).str8("Ext").u8(1).s);
    list.push_back(start(18).str8("Ext").u32(1).s);
    list.push_back(start(20).u32(5).u8(0).s);
    if (major >= 5) list.push_back(start(22).u8(0).u8(1).u8(0).raw(std::string(32, 'c')).s);
    list.push_back(start(19).str8("bye").u8(1).u8(0).str8("Type").s);
  }
  // Classic messages end a generation-6 session: they are protocol errors.
  if (major == 6) list.insert(list.end(), classic.begin(), classic.end());
  if (v4)
    for (std::string& m : list)
      m = Bytes::framed(m);
  return list;
}

// The start of a generation-5 or 6 session in the clear: the suite offer
// and the test suite's key exchange. After it the server expects
// authenticated records, which only the harness's viewer makes.
std::string cipherStart() {
  std::string offer = Bytes()
                          .u16(21)
                          .raw(std::string(32, 'r'))
                          .u16(2)
                          .u16(0x0202)
                          .u16(0x0001)
                          .u8(1)
                          .u16(1)
                          .str8("psk")
                          .u16(2)
                          .u16(0xabcd)
                          .u16(1)
                          .u16(0x0202)
                          .s;
  return Bytes::framed(offer) + Bytes::framed(Bytes().u16(23).str8("zel test key exchange").s);
}

// Sessions with large messages, each with the session byte of a viewer
// that reads everything and of one that stops reading (bit 7).
std::vector<std::string> largeSeeds() {
  std::vector<std::string> out;
  auto both = [&out](int version, const std::string& body) {
    // Security and ClientInit completed by the harness, pieces of 256 bytes.
    char first = char(version | 8 | (6 << 4));
    out.push_back(std::string(1, first) + body);
    out.push_back(std::string(1, char(first | 0x80)) + body);
  };
  // SetEncodings of 16000 entries, classic and framed.
  Bytes enc3;
  enc3.u8(2).u8(0).u16(16000);
  Bytes enc4;
  enc4.u16(2).u8(0).u16(16000);
  for (int i = 0; i < 16000; i++) {
    enc3.s32(i % 3 ? i : 0);
    enc4.s32(i % 3 ? i : 0);
  }
  both(2, enc3.s);
  both(4, Bytes::framed(enc4.s));
  // 6000 scattered 1x1 requests: full-screen Raw first, so that a viewer
  // that stops reading falls behind.
  Bytes requests;
  requests.u8(2).u8(0).u16(1).s32(0);
  for (int i = 0; i < 6000; i++)
    requests.u8(3).u8(0).u16(unsigned(i * 7 % 24)).u16(unsigned(i * 5 % 16)).u16(1).u16(1);
  for (int i = 0; i < 200; i++)
    requests.u8(3).u8(0).u16(0).u16(0).u16(24).u16(16);
  both(2, requests.s);
  // 9000 empty frames (more than the input buffer holds), then a key event
  // whose body follows another run.
  std::string empties(18000, '\0');
  both(4, empties + Bytes::framed(Bytes().u16(4).u8(1).u16(0).u32(0x61).s));
  both(4, Bytes().u16(2).u16(4).s + empties + Bytes().u16(0x8007).u8(1).u16(0).u32(0x61).s);
  // More extension names than the server keeps, and a 24-bit format.
  std::string names;
  for (int i = 0; i < 40; i++)
    names += Bytes::framed(Bytes().u16(17).str8("Name" + std::to_string(i)).u8(1).s);
  both(4, names);
  rfbtest::WirePixelFormat pf24{24, 24, false, true, 255, 255, 255, 16, 8, 0};
  both(2, Bytes().u8(0).u8(0).u16(0).raw(pf24.encode()).u8(3).u8(0).u16(0).u16(0).u16(8).u16(8).s);
  return out;
}

}  // namespace

// Valid sessions: the selector byte, the security choice and ClientInit
// where the harness leaves them to the input, then messages; then the
// sessions with large messages.
std::vector<std::string> fuzzSeeds() {
  static const int kMajors[] = {3, 3, 3, 4, 4, 5, 6};
  std::vector<std::string> out;
  for (int version = 0; version < 7; version++) {
    const int major = kMajors[version];
    const bool v4 = major >= 4;
    const bool v33 = version == 0;
    std::vector<std::string> msgs = messages(major);
    for (int complete = 0; complete < 2; complete++) {
      for (int piece = 0; piece < 8; piece += 3) {
        std::string s(1, char(version | (complete << 3) | (piece << 4)));
        if (!complete && major >= 5) {
          s += cipherStart();
        } else if (!complete) {
          if (!v33) s += char(version == 1 ? 40 : 1);
          if (version == 1) s += '\1';
          s += v4 ? Bytes::framed(Bytes().u16(16).u8(1).s) : std::string(1, '\1');
        }
        for (const std::string& m : msgs)
          s += m;
        out.push_back(s);
      }
    }
  }
  // 5.0 with the authentication left to the input: method 1 for the test
  // verifier and for the None verifier (empty fields), and the failing test
  // method before them, each followed by ClientInit and messages.
  const std::string field = std::string(256, '\0');
  const std::string userPasswd = Bytes().u16(24).s + std::string("viewer") +
                                 std::string(250, '\0') + std::string("secret") +
                                 std::string(250, '\0');
  const std::string methods[] = {
      Bytes::framed(Bytes().u16(7).u16(1).s) + Bytes::framed(userPasswd),
      Bytes::framed(Bytes().u16(7).u16(1).s) + Bytes::framed(Bytes().u16(24).s + field + field),
      Bytes::framed(Bytes().u16(7).u16(2).s) + Bytes::framed(Bytes().u16(24).str8("x").s) +
          Bytes::framed(Bytes().u16(7).u16(1).s) + Bytes::framed(userPasswd),
  };
  std::vector<std::string> msgs = messages(5);
  for (const std::string& auth : methods) {
    for (int piece = 0; piece < 8; piece += 3) {
      std::string s(1, char(5 | 8 | (piece << 4) | 0x80));
      s += auth + Bytes::framed(Bytes().u16(16).u8(1).s);
      for (const std::string& m : msgs)
        s += m;
      out.push_back(s);
    }
  }
  // 3.8 choosing the real types: the classic password (a response that
  // cannot match the random challenge) and RA2 with a 512-bit viewer key
  // and an encrypted random of the server key's length.
  const std::string viewerKey =
      Bytes().u32(512).s + std::string(1, '\xc3') + std::string(62, '\x5a') + "\x01" +
      std::string(61, '\0') + std::string("\1\0\1", 3);
  for (int piece = 0; piece < 8; piece += 3) {
    const std::string sel(1, char(2 | (piece << 4)));
    out.push_back(sel + "\2" + std::string(16, '\x11'));
    out.push_back(sel + "\5" + viewerKey + Bytes().u16(64).s + std::string(64, '\x22') +
                  std::string(20, '\x33'));
    out.push_back(sel + "\x0d" + viewerKey);
  }
  for (std::string& seed : largeSeeds())
    out.push_back(std::move(seed));
  return out;
}
