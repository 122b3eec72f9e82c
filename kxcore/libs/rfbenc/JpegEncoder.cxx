#include "rfbenc/JpegEncoder.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <exception>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/JpegException.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/impl/checkRect.h"

namespace rfb {

namespace {

plat::LogSrc vlog("JpegEncoder");

// Room the library gets before each call in the connection's own buffer,
// and in the spill stream once that buffer has run full.
constexpr int kMinFree = 512;
constexpr int kSpillFree = 4096;

// Rows of native pixels per library call: one row of 16 x 16 blocks.
constexpr int kBandRows = 16;

// Bytes R, G, B in memory order: the library's 3-component RGB input.
PixelFormat rgbFormat() {
  return PixelFormat(24, 24, false, true, 255, 255, 255, 0, 8, 16);
}

// The library's own input colour space for native pixels it can read as
// they are (RGB and its byte orders, with or without a fourth byte), which
// saves translating each row; JCS_UNKNOWN for every other format. The
// library converts all of them to YCbCr alike, so the images are the same.
J_COLOR_SPACE directColourSpace(const PixelFormat& pf) {
  if (!pf.trueColour || (pf.bpp != 24 && pf.bpp != 32)) return JCS_UNKNOWN;
  if (pf.redMax != 255 || pf.greenMax != 255 || pf.blueMax != 255) return JCS_UNKNOWN;
  const int bytes = pf.bpp / 8;
  // Byte of each colour in memory; 24-bit pixels are least significant
  // byte first whatever the format's byte order.
  auto byteOf = [&](int shift) {
    if (shift % 8 != 0 || shift / 8 >= bytes) return -1;
    return pf.bigEndian && bytes == 4 ? 3 - shift / 8 : shift / 8;
  };
  const int r = byteOf(pf.redShift);
  const int g = byteOf(pf.greenShift);
  const int b = byteOf(pf.blueShift);
  if (r < 0 || g < 0 || b < 0) return JCS_UNKNOWN;
  struct Layout {
    int bytes, r, g, b;
    J_COLOR_SPACE space;
  };
  static const Layout kLayouts[] = {
      {3, 0, 1, 2, JCS_EXT_RGB},  {3, 2, 1, 0, JCS_EXT_BGR},  {4, 0, 1, 2, JCS_EXT_RGBX},
      {4, 2, 1, 0, JCS_EXT_BGRX}, {4, 1, 2, 3, JCS_EXT_XRGB}, {4, 3, 2, 1, JCS_EXT_XBGR},
  };
  for (const Layout& l : kLayouts) {
    if (l.bytes == bytes && l.r == r && l.g == g && l.b == b) return l.space;
  }
  return JCS_UNKNOWN;
}

}  // namespace

class JpegEncoder::Impl {
 public:
  Impl(int major_, bool forJrle_);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void setQuality(int q);
  bool tablesDue() const;
  void tablesSent() { jpeg_suppress_tables(&cinfo, TRUE); }
  void encode(const Rect& rect, rdr::OutStream& os, PixelBuffer& nativePb, EncoderCallback* writer);

  int quality = -1;  // -1 before the first setting
  bool isForJrle() const { return forJrle; }

 private:
  // Runs one library call; a library error (or an exception of our own
  // destination callback) comes back here by longjmp and is thrown. Only
  // library frames lie between the setjmp and the longjmp.
  template <typename Call>
  void guarded(Call call);
  // Points the library at the free space of current (at least kMinFree).
  void prepare();
  // Takes what the library wrote into current; bytes that went to the
  // spill stream are moved on to the target.
  void sync();
  void abortImage();
  // Hands the library the next n rows of the image.
  void writeRows(JSAMPROW* rows, int n);

  static Impl* self(j_compress_ptr cinfo) { return static_cast<Impl*>(cinfo->client_data); }
  static void initDestination(j_compress_ptr) {}
  static boolean emptyOutputBuffer(j_compress_ptr cinfo);
  static void termDestination(j_compress_ptr) {}
  [[noreturn]] static void errorExit(j_common_ptr cinfo);
  static void outputMessage(j_common_ptr cinfo);

  jpeg_destination_mgr dest;
  TransPixelBuffer rgb;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  rdr::OutStream* target = nullptr;   // not owned; the rectangle's stream
  rdr::MemOutStream spill;            // bytes written while target was full
  rdr::OutStream* current = nullptr;  // not owned; target or &spill
  bool forJrle;
  int major;
  std::jmp_buf* recovery = nullptr;  // the running library call's, else null
  std::exception_ptr pending;        // thrown inside a destination callback
  char message[JMSG_LENGTH_MAX] = {};
};

JpegEncoder::Impl::Impl(int major_, bool forJrle_)
    : spill(kSpillFree), forJrle(forJrle_), major(major_) {
  const PixelFormat pf = rgbFormat();
  PLAT_ASSERT(pf.isNativeEndian());
  rgb.setPF(pf);

  cinfo.err = jpeg_std_error(&err);
  err.error_exit = &errorExit;
  err.output_message = &outputMessage;
  cinfo.client_data = this;
  // Errors here (out of memory) happen outside any guarded call and stop
  // the process through errorExit's assertion.
  jpeg_create_compress(&cinfo);
  cinfo.client_data = this;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  setQuality(jpegQualityParam().getValue());
  cinfo.dct_method = JDCT_IFAST;
  cinfo.write_JFIF_header = !forJrle && major <= 3;

  dest.init_destination = &initDestination;
  dest.empty_output_buffer = &emptyOutputBuffer;
  dest.term_destination = &termDestination;
  dest.next_output_byte = nullptr;
  dest.free_in_buffer = 0;
  cinfo.dest = &dest;
}

JpegEncoder::Impl::~Impl() {
  jpeg_destroy_compress(&cinfo);
}

void JpegEncoder::Impl::setQuality(int q) {
  PLAT_ASSERT(q >= 0 && q <= 100);
  if (q == quality) return;
  if (quality != -1) vlog.debug("SetQuality %d, was %d", q, quality);
  jpeg_set_quality(&cinfo, q, TRUE);
  // The peer rebuilds the tables from the quality byte, so none is sent.
  if (major > 5) jpeg_suppress_tables(&cinfo, TRUE);
  quality = q;
}

bool JpegEncoder::Impl::tablesDue() const {
  for (const JQUANT_TBL* t : cinfo.quant_tbl_ptrs)
    if (t && !t->sent_table) return true;
  for (int i = 0; i < NUM_HUFF_TBLS; i++) {
    const JHUFF_TBL* dc = cinfo.dc_huff_tbl_ptrs[i];
    const JHUFF_TBL* ac = cinfo.ac_huff_tbl_ptrs[i];
    if ((dc && !dc->sent_table) || (ac && !ac->sent_table)) return true;
  }
  return false;
}

template <typename Call>
void JpegEncoder::Impl::guarded(Call call) {
  std::jmp_buf point;
  if (setjmp(point) != 0) {
    recovery = nullptr;
    if (pending) {
      std::exception_ptr e = pending;
      pending = nullptr;
      std::rethrow_exception(e);
    }
    throw JpegException(message);
  }
  recovery = &point;
  call();
  recovery = nullptr;
}

void JpegEncoder::Impl::prepare() {
  if (current->getEnd() - current->getPtr() < kMinFree) current->overrun(kMinFree, 1);
  dest.next_output_byte = reinterpret_cast<JOCTET*>(current->getPtr());
  dest.free_in_buffer = size_t(current->getEnd() - current->getPtr());
}

void JpegEncoder::Impl::sync() {
  current->setptr(reinterpret_cast<char*>(dest.next_output_byte));
  if (current == &spill) {
    current = target;
    target->writeBytes(spill.data(), spill.length());
    spill.reset();
  }
}

void JpegEncoder::Impl::writeRows(JSAMPROW* rows, int n) {
  prepare();
  guarded([this, rows, n] { jpeg_write_scanlines(&cinfo, rows, JDIMENSION(n)); });
  sync();
}

void JpegEncoder::Impl::abortImage() {
  jpeg_abort_compress(&cinfo);
  spill.reset();
  target = current = nullptr;
  recovery = nullptr;
  pending = nullptr;
}

boolean JpegEncoder::Impl::emptyOutputBuffer(j_compress_ptr cinfo) {
  Impl* s = self(cinfo);
  try {
    // The library has filled all the space it was given.
    s->current->setptr(s->current->getEnd());
    s->current = &s->spill;
    if (s->spill.getEnd() - s->spill.getPtr() < kSpillFree) s->spill.overrun(kSpillFree, 1);
    s->dest.next_output_byte = reinterpret_cast<JOCTET*>(s->spill.getPtr());
    s->dest.free_in_buffer = size_t(s->spill.getEnd() - s->spill.getPtr());
  } catch (...) {
    s->pending = std::current_exception();
  }
  // Outside the handler: nothing of ours is left to unwind in this frame.
  if (s->pending) std::longjmp(*s->recovery, 1);
  return TRUE;
}

void JpegEncoder::Impl::errorExit(j_common_ptr cinfo) {
  Impl* s = static_cast<Impl*>(cinfo->client_data);
  (*cinfo->err->output_message)(cinfo);
  PLAT_ASSERT_DETAIL(s && s->recovery, "%s", s ? s->message : "JPEG error outside an image");
  std::longjmp(*s->recovery, 1);
}

void JpegEncoder::Impl::outputMessage(j_common_ptr cinfo) {
  Impl* s = static_cast<Impl*>(cinfo->client_data);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  if (s) snprintf(s->message, sizeof(s->message), "%s", text);
  vlog.status("JPEG error: %s", text);
}

void JpegEncoder::Impl::encode(const Rect& rect, rdr::OutStream& os, PixelBuffer& nativePb,
                               EncoderCallback* writer) {
  // Leaves the library ready for the next image whatever goes wrong.
  struct AbortOnThrow {
    Impl* impl;
    bool done = false;
    ~AbortOnThrow() {
      if (!done) impl->abortImage();
    }
  } guard{this};

  const J_COLOR_SPACE direct = directColourSpace(nativePb.getPF());
  if (direct != JCS_UNKNOWN) {
    cinfo.in_color_space = direct;
    cinfo.input_components = nativePb.getPF().bpp / 8;
  } else {
    rgb.setUnderlying(&nativePb);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
  }
  // An empty rectangle reaches the library as a 0-pixel image, which it
  // refuses.
  const bool empty = rect.isEmpty();
  cinfo.image_width = JDIMENSION(empty ? 0 : rect.width());
  cinfo.image_height = JDIMENSION(empty ? 0 : rect.height());

  target = current = &os;
  if (major > 5) os.writeU8(uint8_t(quality));
  spill.reset();

  prepare();
  guarded([this] { jpeg_start_compress(&cinfo, FALSE); });
  sync();

  // The library refuses images wider than JPEG_MAX_DIMENSION in
  // jpeg_start_compress, so the row's bytes fit an int.
  if (direct == JCS_UNKNOWN) {
    uint8_t* translated = writer->getImageBuf(3, rect.width(), 0, nullptr);
    for (int y = rect.tl.y; y < rect.br.y; y++) {
      rgb.getImage(translated, Rect(rect.tl.x, y, rect.br.x, y + 1), 0);
      writeRows(&translated, 1);
    }
  } else {
    // Native rows go to the library a band at a time, straight from the
    // buffer: the library compresses whatever rows it is handed in one
    // pass, so the image is the same as row by row, for fewer calls.
    const size_t pixelBytes = size_t(nativePb.getPF().bpp / 8);
    JSAMPROW rows[kBandRows];
    for (int y = rect.tl.y; y < rect.br.y; y += kBandRows) {
      const int n = rect.br.y - y < kBandRows ? rect.br.y - y : kBandRows;
      int stride = 0;
      const uint8_t* band = nativePb.getPixelsR(Rect(rect.tl.x, y, rect.br.x, y + n), &stride);
      for (int i = 0; i < n; i++)
        rows[i] = const_cast<uint8_t*>(band + size_t(i) * size_t(stride) * pixelBytes);
      writeRows(rows, n);
    }
  }

  prepare();
  guarded([this] { jpeg_finish_compress(&cinfo); });
  sync();
  target = current = nullptr;
  guard.done = true;
}

JpegEncoder::JpegEncoder(EncoderCallback* writer_, int encoding_, bool forJrle)
    : Encoder(writer_, encoding_),
      impl(std::make_unique<Impl>(writer_->protocolMajor(), forJrle)) {}

JpegEncoder::~JpegEncoder() = default;

std::unique_ptr<Encoder> JpegEncoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new JpegEncoder(writer, encoding, false));
}

void JpegEncoder::alignRegion(Region& region, const plat::Point& origin) {
  region = region.alignedTo(plat::Point(16, 16), origin);
}

void JpegEncoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer&,
                                PixelBuffer& nativePb) {
  checkRectInside(rect, nativePb);
  impl->encode(rect, os, nativePb, writer);
}

bool JpegEncoder::configure(rdr::InStream& in) {
  const int id = in.readU16();
  if (id != 1) {
    vlog.debug("unknown Id: %d", id);
    return true;
  }
  const uint32_t q = in.readU32();
  if (q > 100) {
    plat::ProtocolError e;
    e.appendf("jpeg quality %u out of range", q);
    throw e;
  }
  setQuality(int(q));
  return true;
}

void JpegEncoder::setQuality(int q) {
  impl->setQuality(q);
}

std::string JpegEncoder::shareKey() const {
  return "jpeg q" + std::to_string(impl->quality) + (impl->tablesDue() ? " tables" : "");
}

void JpegEncoder::replayed() {
  impl->tablesSent();
}

std::unique_ptr<Encoder> JpegEncoder::twin(EncoderCallback* w) const {
  if (impl->isForJrle()) return nullptr;
  auto t = std::make_unique<JpegEncoder>(w, encoding);
  if (impl->quality >= 0) t->setQuality(impl->quality);
  t->impl->tablesSent();
  return t;
}

int JpegEncoder::getQuality() const {
  return impl->quality;
}

}  // namespace rfb
