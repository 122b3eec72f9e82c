#include "rfb/videoFmtp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace rfb {

namespace {

// Reads a decimal in [lo, hi] at pos, then expects sep (0: end of text).
// pos moves only on success.
bool readNumber(const std::string& t, size_t& posInOut, long lo, long hi, char sep, long* out) {
  size_t pos = posInOut;
  if (pos >= t.size() || !((t[pos] >= '0' && t[pos] <= '9') || t[pos] == '-')) return false;
  const char* start = t.c_str() + pos;
  char* end;
  errno = 0;
  long v = strtol(start, &end, 10);
  if (end == start || errno != 0 || v < lo || v > hi) return false;
  pos += size_t(end - start);
  if (sep) {
    if (pos >= t.size() || t[pos] != sep) return false;
    pos++;
  } else if (pos != t.size()) {
    return false;
  }
  *out = v;
  posInOut = pos;
  return true;
}

}  // namespace

std::string pixelFormatText(const PixelFormat& pf) {
  char buf[128];
  int n = snprintf(buf, sizeof(buf), "%d/%d,%s", pf.depth, pf.bpp, pf.bigEndian ? "be" : "le");
  if (!pf.trueColour) {
    snprintf(buf + n, sizeof(buf) - size_t(n), ",pal");
  } else {
    n += snprintf(buf + n, sizeof(buf) - size_t(n), ",%d,%d,%d,%d,%d,%d", pf.redMax, pf.redShift,
                  pf.greenMax, pf.greenShift, pf.blueMax, pf.blueShift);
    if (pf.alphaMax != 0)
      snprintf(buf + n, sizeof(buf) - size_t(n), ",%d,%d", pf.alphaMax, pf.alphaShift);
  }
  return buf;
}

std::optional<PixelFormat> parsePixelFormatText(const std::string& t) {
  PixelFormat pf;
  size_t pos = 0;
  long depth, bpp;
  if (!readNumber(t, pos, 0, 255, '/', &depth) || !readNumber(t, pos, 0, 255, ',', &bpp))
    return std::nullopt;
  std::string order = t.substr(pos, 2);
  if (order != "be" && order != "le") return std::nullopt;
  pos += 2;
  pf.depth = uint8_t(depth);
  pf.bpp = uint8_t(bpp);
  pf.bigEndian = order == "be";
  if (t.compare(pos, std::string::npos, ",pal") == 0) {
    pf.trueColour = false;
    return pf;
  }
  if (pos >= t.size() || t[pos] != ',') return std::nullopt;
  pos++;
  long v[8];
  for (int i = 0; i < 6; i++) {
    bool isMax = i % 2 == 0;
    if (!readNumber(t, pos, 0, isMax ? 65535 : 255, i == 5 ? '\0' : ',', &v[i])) {
      if (i != 5) return std::nullopt;
      // Alpha follows the blue shift.
      if (!readNumber(t, pos, 0, 255, ',', &v[5]) || !readNumber(t, pos, 0, 65535, ',', &v[6]) ||
          !readNumber(t, pos, 0, 255, '\0', &v[7]))
        return std::nullopt;
      pf.alphaMax = uint16_t(v[6]);
      pf.alphaShift = uint8_t(v[7]);
    }
  }
  pf.trueColour = true;
  pf.redMax = uint16_t(v[0]);
  pf.redShift = uint8_t(v[1]);
  pf.greenMax = uint16_t(v[2]);
  pf.greenShift = uint8_t(v[3]);
  pf.blueMax = uint16_t(v[4]);
  pf.blueShift = uint8_t(v[5]);
  return pf;
}

std::optional<std::vector<int>> parseNumberList(const std::string& t) {
  std::vector<int> out;
  if (t.empty()) return out;
  size_t pos = 0;
  while (true) {
    long v;
    size_t comma = t.find(',', pos);
    bool last = comma == std::string::npos;
    if (!readNumber(t, pos, INT32_MIN, INT32_MAX, last ? '\0' : ',', &v)) return std::nullopt;
    out.push_back(int(v));
    if (last) return out;
  }
}

std::string localFmtp(const std::vector<int>& encodings, const PixelFormat& pf, int width,
                      int height) {
  std::string enc;
  for (size_t i = 0; i < encodings.size(); i++) {
    if (i) enc += ",";
    enc += std::to_string(encodings[i]);
  }
  return "sprop-enc=" + enc + ";sprop-pf=" + pixelFormatText(pf) +
         ";sprop-init-size=" + std::to_string(width) + "," + std::to_string(height);
}

}  // namespace rfb
