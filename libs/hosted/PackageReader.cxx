#include "hosted/PackageReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/Sha.h"
#include "plat/EndOfStream.h"
#include "plat/File.h"

namespace hosted {

namespace {

constexpr int kFrameSize = 20;
constexpr int kMaxNameLength = 63;
constexpr uint8_t kStartMark[4] = {0x2E, 0xBE, 0xDE, 0xE0};
constexpr uint8_t kEndMark[4] = {0xF1, 0x04, 0xEA, 0xCE};
// Scan windows overlap by the mark's size, so a mark across a boundary is seen.
constexpr int kScanWindow = 1024;
constexpr int kScanStep = kScanWindow - 4;

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void readAt(plat::File& f, int64_t offset, void* buf, int len) {
  f.seek(offset, SEEK_SET);
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    int n = f.read(p, len);
    p += n;
    len -= n;
  }
}

template <typename T>
T hostField(const unsigned char* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The package's total length when a whole frame lies at offset within room.
int64_t checkPackageAt(plat::File& f, int64_t offset, int64_t room) {
  if (room < kFrameSize) return -1;
  unsigned char head[8];
  readAt(f, offset, head, 8);
  int64_t total = be32(head + 4);
  if (memcmp(head, kStartMark, 4) != 0 || total < kFrameSize || total > room) return -1;
  unsigned char tail[8];
  readAt(f, offset + total - 8, tail, 8);
  if (be32(tail) != total || memcmp(tail + 4, kEndMark, 4) != 0) return -1;
  return total;
}

struct Found {
  int64_t offset = -1;
  int64_t total = 0;
};

Found findInElf(plat::File& f, int64_t size, const unsigned char* ident) {
  int elfClass = ident[4];
  int64_t tableOffsetAt, countAt, entrySize, offsetAt, sizeAt;
  if (elfClass == 1) {
    tableOffsetAt = 32, countAt = 48, entrySize = 40, offsetAt = 16, sizeAt = 20;
  } else if (elfClass == 2) {
    tableOffsetAt = 40, countAt = 60, entrySize = 64, offsetAt = 24, sizeAt = 32;
  } else {
    throw plat::Exception("Unknown ELF class");
  }
  unsigned char header[64] = {};
  int headerSize = elfClass == 1 ? 52 : 64;
  if (size >= headerSize) {
    readAt(f, 0, header, headerSize);
    uint64_t table = elfClass == 1 ? hostField<uint32_t>(header + tableOffsetAt)
                                   : hostField<uint64_t>(header + tableOffsetAt);
    uint64_t count = hostField<uint16_t>(header + countAt);
    if (table < uint64_t(size) && count * entrySize <= uint64_t(size) - table) {
      std::vector<unsigned char> entries(size_t(count * entrySize));
      if (!entries.empty()) readAt(f, int64_t(table), entries.data(), int(entries.size()));
      for (uint64_t i = 0; i < count; i++) {
        const unsigned char* e = entries.data() + i * entrySize;
        uint64_t off =
            elfClass == 1 ? hostField<uint32_t>(e + offsetAt) : hostField<uint64_t>(e + offsetAt);
        uint64_t len =
            elfClass == 1 ? hostField<uint32_t>(e + sizeAt) : hostField<uint64_t>(e + sizeAt);
        if (!off || !len || off >= uint64_t(size) || len > uint64_t(size) - off) continue;
        int64_t total = checkPackageAt(f, int64_t(off), int64_t(len));
        if (total > 0) return {int64_t(off), total};
      }
    }
  }
  throw plat::Exception("Package not found in ELF section");
}

Found findByScan(plat::File& f, int64_t size) {
  unsigned char window[kScanWindow];
  for (int64_t start = 0; size - start >= kFrameSize; start += kScanStep) {
    int len = int(std::min<int64_t>(kScanWindow, size - start));
    readAt(f, start, window, len);
    for (int i = 0; i + 4 <= len; i++) {
      if (memcmp(window + i, kStartMark, 4) != 0) continue;
      int64_t total = checkPackageAt(f, start + i, size - start - i);
      if (total > 0) return {start + i, total};
    }
  }
  throw PackageException("Malformed package file");
}

Found locate(plat::File& f) {
  int64_t size = f.getSize();
  if (size < kFrameSize) throw PackageException("Package is too small");
  unsigned char tail[8];
  readAt(f, size - 8, tail, 8);
  if (memcmp(tail + 4, kEndMark, 4) == 0 && be32(tail) <= size) {
    int64_t total = checkPackageAt(f, size - be32(tail), be32(tail));
    if (total > 0) return {size - total, total};
  }
  unsigned char ident[16];
  readAt(f, 0, ident, 16);
  if (memcmp(ident,
             "\x7f"
             "ELF",
             4) == 0)
    return findInElf(f, size, ident);
  return findByScan(f, size);
}

}  // namespace

PackageException::PackageException(const char* text) noexcept : plat::Exception(text) {
  setType("PackageException");
}

PackageException::PackageException(plat::FmtTag, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("PackageException");
}

PackageReader::PackageReader(const char* path) {
  PLAT_ASSERT(path);
  plat::File f(path, plat::File::kRead, 0);
  Found found = locate(f);
  // The sections and their terminator lie between the 8-byte header and the
  // length copy with the end mark.
  int64_t body = found.total - 16;
  if (body > INT32_MAX) throw PackageException("Malformed package file");
  std::vector<unsigned char> bytes(static_cast<size_t>(body));
  readAt(f, found.offset + 8, bytes.data(), int(body));
  readSections(bytes.data(), int(body));
}

PackageReader::PackageReader(const void* data, int len) {
  if (len < 8) throw rdr::EndOfStream("End of package data");
  readSections(static_cast<const unsigned char*>(data) + 8, len - 8);
}

void PackageReader::readSections(const unsigned char* data, int len) {
  int pos = 0;
  auto need = [&](int64_t n) {
    if (n > len - pos) throw rdr::EndOfStream("End of package data");
  };
  for (;;) {
    need(4);
    int32_t nameLen = int32_t(be32(data + pos));
    pos += 4;
    if (nameLen == 0) break;
    if (nameLen < 0 || nameLen > kMaxNameLength) throw PackageException("Invalid Section Name");
    need(nameLen);
    std::string name(reinterpret_cast<const char*>(data + pos), size_t(nameLen));
    pos += nameLen;
    if (name.find('\0') != std::string::npos) throw PackageException("Invalid Section Name");
    if (sections_.count(name))
      throw PackageException(plat::kFmt, "Duplicate section (%s) found in package", name.c_str());
    need(4);
    int32_t dataLen = int32_t(be32(data + pos));
    pos += 4;
    plat::MBuf<unsigned char>& section = sections_[name];
    if (dataLen <= 0) continue;
    // Checked against what is left before anything is reserved for it.
    need(dataLen);
    section.assign(data + pos, dataLen);
    pos += dataLen;
  }
}

const plat::MBuf<unsigned char>& PackageReader::getSection(const char* name) const {
  auto it = sections_.find(name);
  if (it == sections_.end()) throw PackageException(plat::kFmt, "%s package does not exist", name);
  return it->second;
}

plat::MBuf<unsigned char> PackageReader::digest() const {
  crypto::Sha sha(160, true);
  for (const auto& [name, data] : sections_) {
    sha.update(name.size(), name.data());
    sha.update(size_t(data.length()), data.data());
  }
  plat::MBuf<unsigned char> out(20);
  out.setSecure(false);
  sha.final(out.data(), 20);
  return out;
}

plat::MBuf<unsigned char> PackageReader::signedBytes() const {
  std::vector<unsigned char> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; i--)
      out.push_back(uint8_t(v >> (8 * i)));
  };
  for (const auto& [name, data] : sections_) {
    if (name == kPackageSignatureSection) continue;
    put32(uint32_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    put32(uint32_t(data.length()));
    out.insert(out.end(), data.data(), data.data() + data.length());
  }
  return plat::MBuf<unsigned char>(out.data(), int(out.size()));
}

}  // namespace hosted
