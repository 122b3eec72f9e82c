/*
 * Translates encoding numbers to names and back by linear search of one table, and formats lists
 * of encodings as text. The JPEG and lossless tests don't consult that table, so an encoding added
 * to it may need an entry in them too.
 */
#include "rfbenc/encodingNames.h"

#include <strings.h>

#include "plat/DString.h"

namespace rfb {

namespace {

struct EncodingRow {
  int number;
  const char* name;
};

// Searched in this order.
const EncodingRow kEncodings[] = {
    {kEncodingRaw, "Raw"},
    {kEncodingCopyRect, "CopyRect"},
    {kEncodingRRE, "RRE"},
    {kEncodingHextile, "Hextile"},
    {kEncodingZlib, "Zlib"},
    {kEncodingTRLE, "TRLE"},
    {kEncodingZRLE, "ZRLE"},
    {kEncodingZRLE2, "ZRLE2"},
    {kEncodingJPEG, "JPEG"},
    {kEncodingJRLE, "JRLE"},
    {kPseudoEncodingCursor, "Cursor"},
    {kPseudoEncodingCursorWithAlpha, "CursorWithAlpha"},
    {kPseudoEncodingCursorWithAlphaOld, "CursorWithAlphaOld"},
    {kPseudoEncodingDesktopSize, "DesktopSize"},
};

const char* findName(int encoding) {
  for (const EncodingRow& row : kEncodings)
    if (row.number == encoding) return row.name;
  return nullptr;
}

}  // namespace

// Case is ignored, so "zrle" finds ZRLE. A null name and an unknown one both give -1.
int encodingNum(const char* name) {
  if (!name) return -1;
  for (const EncodingRow& row : kEncodings)
    if (strcasecmp(row.name, name) == 0) return row.number;
  return -1;
}

plat::String encodingName(int encoding) {
  if (const char* name = findName(encoding)) return plat::String(name);
  return plat::String::adopt(
      plat::DString(plat::kFmt, "[unknown encoding %d]", encoding).release());
}

// {16, 99} gives "ZRLE(16) [unknown encoding 99](99)". A count of zero or less returns before the
// pointer is read.
plat::String encodingListText(int count, const int* encodings) {
  if (count <= 0) return plat::String();
  plat::DString text;
  for (int i = 0; i < count; i++) {
    if (i) text += " ";
    text += encodingName(encodings[i]).str();
    text.appendf("(%d)", encodings[i]);
  }
  return plat::String::adopt(text.release());
}

bool isJpegEncoding(int encoding) {
  return encoding == kEncodingJPEG || encoding == kEncodingJRLE;
}

// The range test must come first, since shifting by a negative or too large count is undefined.
// For 24 the shift leaves 1, so true; for 21 it leaves 8, whose low bit is 0, so false.
bool isLosslessEncoding(int encoding) {
  // Bits 0, 2, 5, 6, 15, 16 and 24.
  return encoding >= 0 && encoding < 25 && ((0x1018065u >> encoding) & 1);
}

}  // namespace rfb
