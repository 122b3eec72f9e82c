// Fuzz harness: the share protocol's reader behind a real server
// connection of generation 4, as a viewer's extension messages reach it.
//
// Byte 0: bit 7 picks the form, the low bits the size of the pieces the
// connection receives the bytes in (0: all at once).
//   plain       the rest is a list of PDUs, each a u16 length and the
//               bytes, each sent as one extension message
//   compressed  the rest is deflated with one stream, sync-flushed every
//               up to 60000 bytes, and sent as CompressedFileData PDUs
// Nothing a viewer sends may stop the process: the reader refuses bad
// input with an exception that closes that connection.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "../libs/ft/tests/FtTestServer.h"

namespace {

std::string plainMessages(const uint8_t* data, size_t size) {
  std::string out;
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t n = (size_t(data[pos]) << 8) | data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    out += fttest::pduMsg(std::string(reinterpret_cast<const char*>(data + pos), n));
    pos += n;
  }
  return out;
}

std::string compressedMessages(const uint8_t* data, size_t size) {
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return "";
  std::string out;
  size_t pos = 0;
  while (pos < size) {
    // Piece sizes come from the data itself, so the fuzzer can vary them.
    size_t n = 1 + (data[pos] * 240u);
    if (n > size - pos) n = size - pos;
    std::string z(n + n / 100 + 64, '\0');
    zs.next_in = const_cast<Bytef*>(data + pos);
    zs.avail_in = uInt(n);
    zs.next_out = reinterpret_cast<Bytef*>(z.data());
    zs.avail_out = uInt(z.size());
    deflate(&zs, Z_SYNC_FLUSH);
    z.resize(z.size() - zs.avail_out);
    for (size_t at = 0; at < z.size(); at += 60000) {
      const std::string part = z.substr(at, 60000);
      out += fttest::pduMsg(fttest::Bytes().u32(10).u32(1).u32(2).u16(unsigned(part.size()))
                                .raw(part).s);
    }
    pos += n;
  }
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool compressed = data[0] & 0x80;
  const size_t piece = data[0] & 0x7f;
  const std::string bytes =
      compressed ? compressedMessages(data + 1, size - 1) : plainMessages(data + 1, size - 1);
  fttest::FtTestServer s;
  const size_t step = piece ? piece : bytes.size() + 1;
  for (size_t pos = 0; pos < bytes.size() && s.conn->closeErrors.empty(); pos += step)
    s.feed(bytes.substr(pos, step));
  // What one PDU may carry, compressed or not.
  if (s.rec.data.size() > 65535 * (bytes.size() / 14 + 1)) __builtin_trap();
  return 0;
}
