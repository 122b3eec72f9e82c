#pragma once

// What the JPEG and JRLE tests share: a peer's JPEG decoder and a look at
// the markers of an image.

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

// The markers of one image up to its scan.
struct Markers {
  bool soi = false;
  bool jfif = false;
  bool dqt = false;
  bool dht = false;
  bool baseline = false;  // SOF0
  bool eoi = false;       // the last two bytes of the data
};

// The image starting at start, to the end of b.
Markers scanMarkers(const Bytes& b, size_t start);
// The offset just past the EOI of the image starting at start; 0 when
// there is none.
size_t imageEnd(const Bytes& b, size_t start);

// One libjpeg decompressor kept across images, as a peer keeps it: tables
// of one image stay for the next. For streams without tables the
// quantisation tables are rebuilt from the quality byte.
class PeerDecoder {
 public:
  PeerDecoder();
  ~PeerDecoder();
  PeerDecoder(const PeerDecoder&) = delete;
  PeerDecoder& operator=(const PeerDecoder&) = delete;

  // Fills rgb (R, G, B per pixel); false on a library error.
  // qualityForTables >= 0 installs the tables of that quality first.
  bool decode(const uint8_t* data, size_t len, int qualityForTables, Bytes& rgb, int& w, int& h);

 private:
  void installTables(int quality);
  static void errorExit(j_common_ptr c);

  jpeg_decompress_struct dinfo;
  jpeg_error_mgr err;
  std::jmp_buf point;
};

}  // namespace jpegtest
