/*
 * Steps through the marker segments of a JPEG byte stream and decodes whole images through
 * libjpeg. The two scanning functions work without the library: they move on by the stored segment
 * lengths, one noting which tables and headers are present, the other finding where the image
 * stops. The decoder keeps one decompressor for its lifetime; a library error jumps from the
 * failing call back into decode, which then returns false.
 */
#include "JpegTestSupport.h"

#include <cstring>

namespace jpegtest {

Markers scanMarkers(const Bytes& b, size_t start) {
  Markers m;
  if (b.size() < start + 2 || b[start] != 0xFF || b[start + 1] != 0xD8) return m;
  m.soi = true;
  size_t p = start + 2;
  while (p + 4 <= b.size() && b[p] == 0xFF) {
    uint8_t code = b[p + 1];
    size_t len = (size_t(b[p + 2]) << 8) | b[p + 3];
    if (code == 0xE0 && p + 9 <= b.size() && memcmp(&b[p + 4], "JFIF", 5) == 0) m.jfif = true;
    if (code == 0xDB) m.dqt = true;
    if (code == 0xC4) m.dht = true;
    if (code == 0xC0) m.baseline = true;
    if (code == 0xDA) break;
    // The stored length counts its own two bytes but not the marker, so a length of 67 moves p on
    // by 69.
    p += 2 + len;
  }
  m.eoi = b.size() >= 2 && b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9;
  return m;
}

size_t imageEnd(const Bytes& b, size_t start) {
  if (b.size() < start + 2 || b[start] != 0xFF || b[start + 1] != 0xD8) return 0;
  size_t p = start + 2;
  // Marker segments up to and including the scan header.
  for (;;) {
    if (p + 4 > b.size() || b[p] != 0xFF) return 0;
    uint8_t code = b[p + 1];
    p += 2 + ((size_t(b[p + 2]) << 8) | b[p + 3]);
    if (code == 0xDA) break;
  }
  // Entropy-coded data: 0xFF is followed by a stuffed 0 or a restart
  // marker until the EOI.
  for (; p + 1 < b.size(); p++) {
    if (b[p] != 0xFF) continue;
    uint8_t next = b[p + 1];
    if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      p++;
      continue;
    }
    // Any marker but EOI here, such as a table for a further scan, counts as no image.
    return next == 0xD9 ? p + 2 : 0;
  }
  return 0;
}

PeerDecoder::PeerDecoder() {
  dinfo.err = jpeg_std_error(&err);
  // The default error_exit ends the process; this one finds the decoder through client_data.
  err.error_exit = &errorExit;
  err.output_message = [](j_common_ptr) {};
  dinfo.client_data = this;
  jpeg_create_decompress(&dinfo);
}

PeerDecoder::~PeerDecoder() {
  jpeg_destroy_decompress(&dinfo);
}

bool PeerDecoder::decode(const uint8_t* data, size_t len, int qualityForTables, Bytes& rgb, int& w,
                         int& h) {
  // Must precede the library calls below, as errorExit jumps here. By then rgb, w and h may
  // already be changed.
  if (setjmp(point) != 0) {
    jpeg_abort_decompress(&dinfo);
    return false;
  }
  // Done before the header is read, so tables in the stream replace these.
  if (qualityForTables >= 0) installTables(qualityForTables);
  jpeg_mem_src(&dinfo, data, static_cast<unsigned long>(len));
  if (jpeg_read_header(&dinfo, TRUE) != JPEG_HEADER_OK) return false;
  dinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dinfo);
  w = int(dinfo.output_width);
  h = int(dinfo.output_height);
  rgb.assign(size_t(w) * h * 3, 0);
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW row = &rgb[size_t(dinfo.output_scanline) * w * 3];
    jpeg_read_scanlines(&dinfo, &row, 1);
  }
  jpeg_finish_decompress(&dinfo);
  return true;
}

void PeerDecoder::installTables(int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // A slot is allocated once, belongs to the decompressor and is overwritten by later calls.
  for (int i = 0; i < 2; i++) {
    if (!dinfo.quant_tbl_ptrs[i])
      dinfo.quant_tbl_ptrs[i] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&dinfo));
    memcpy(dinfo.quant_tbl_ptrs[i]->quantval, c.quant_tbl_ptrs[i]->quantval,
           sizeof(c.quant_tbl_ptrs[i]->quantval));
  }
  jpeg_destroy_compress(&c);
}

void PeerDecoder::errorExit(j_common_ptr c) {
  std::longjmp(static_cast<PeerDecoder*>(c->client_data)->point, 1);
}

}  // namespace jpegtest
