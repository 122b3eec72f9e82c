#include "rfb/PskHint.h"

#include <algorithm>
#include <cstring>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"

namespace rfb {

namespace {

void readTypeText(rdr::InStream& is, PskHint& h) {
  const int len = is.readU8();
  char bytes[256];
  is.readFixed(bytes, len);
  bytes[len] = 0;
  h.setHintType(bytes);
}

}  // namespace

PskHint::PskHint() {
  hint.setSecure(true);
}

PskHint::~PskHint() = default;

void PskHint::setHintType(const char* text) {
  if (!text) text = "";
  int count = int(std::strlen(text));
  if (count > kMaxTypeBytes) {
    count = kMaxTypeBytes;
    // The first byte dropped must begin a character.
    while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
      count--;
  }
  hintType = plat::String(text, count);
}

void PskHint::read(rdr::InStream& is) {
  PskHint h;
  readTypeText(is, h);
  const int len = is.readU16();
  plat::MBuf<uint8_t> bytes(len);
  if (len > 0) is.readFixed(reinterpret_cast<char*>(bytes.data()), len);
  h.hint = std::move(bytes);
  h.hint.setSecure(true);
  h.suites.read(is);
  // Nothing changes until the whole hint is there.
  *this = std::move(h);
}

void PskHint::write(rdr::OutStream& os) const {
  size_t typeLen = hintType.isNull() ? 0 : std::strlen(hintType.get());
  if (typeLen > 255) typeLen = 255;
  os.writeU8(uint8_t(typeLen));
  os.writeBytes(hintType.str(), int(typeLen));
  PLAT_ASSERT(hint.length() < 65536);
  os.writeU16(uint16_t(hint.length()));
  os.writeBytes(hint.data(), hint.length());
  suites.write(os);
}

void PskHintList::read(rdr::InStream& is) {
  // Each piece moves the checkpoint once it is stored, so a call that runs
  // out of input costs only the piece it was in when the next one resumes.
  for (;;) {
    switch (phase_) {
      case kCount: {
        const int count = is.readU16();
        if (count > kMaxHints) throw plat::ProtocolError("too many PSK hints");
        toRead_ = count;
        phase_ = kTypeAndLength;
        is.setCheckpoint();
        break;
      }
      case kTypeAndLength: {
        if (toRead_ == 0) {
          phase_ = kCount;
          return;
        }
        partial_ = PskHint();
        readTypeText(is, partial_);
        hintBytes_ = is.readU16();
        hintGot_ = 0;
        partial_.hint = plat::MBuf<uint8_t>(hintBytes_);
        phase_ = kHintBytes;
        is.setCheckpoint();
        break;
      }
      case kHintBytes:
        while (hintGot_ < hintBytes_) {
          if (is.nUnread() == 0) is.check(true, 1);
          const int n = std::min(is.nUnread(), hintBytes_ - hintGot_);
          is.readFixed(reinterpret_cast<char*>(partial_.hint.data()) + hintGot_, n);
          hintGot_ += n;
          is.setCheckpoint();
        }
        phase_ = kSuites;
        break;
      case kSuites: {
        const int count = is.readU16();
        if (count > kMaxHintSuites) throw plat::ProtocolError("too many suites in a PSK hint");
        rfb::SecNums suites;
        for (int i = 0; i < count; i++)
          suites.push_back(is.readU16());
        partial_.suites = std::move(suites);
        push_back(std::move(partial_));
        partial_ = PskHint();
        toRead_--;
        phase_ = kTypeAndLength;
        is.setCheckpoint();
        break;
      }
    }
  }
}

void PskHintList::write(rdr::OutStream& os) const {
  PLAT_ASSERT(size() < 65536);
  os.writeU16(uint16_t(size()));
  for (const PskHint& h : *this)
    h.write(os);
}

PskHintList PskHintList::forSuite(uint32_t suite) const {
  PskHintList out;
  for (const PskHint& h : *this)
    if (h.suites.contains(suite)) out.push_back(h);
  return out;
}

plat::MBuf<uint8_t> writeNegotiationTranscript(int clientMajor, int clientMinor,
                                               const rfb::SecNums& clientSuites, bool clientOrder,
                                               const PskHintList& hints, int serverMajor,
                                               int serverMinor, uint32_t suite) {
  // Sized up front: the stream never reallocates, so the one buffer wiped
  // below is the only copy.
  size_t size = 8 + 2 + 2 * clientSuites.size() + 1 + 2 + 8 + 2;
  for (const PskHint& h : hints)
    size += 1 + std::min<size_t>(h.hintType.isNull() ? 0 : std::strlen(h.hintType.get()), 255) +
            2 + size_t(h.hint.length()) + 2 + 2 * h.suites.size();
  rdr::MemOutStream os{int(size)};
  os.writeU32(uint32_t(clientMajor));
  os.writeU32(uint32_t(clientMinor));
  clientSuites.write(os);
  os.writeU8(clientOrder ? 1 : 0);
  hints.write(os);
  os.writeU32(uint32_t(serverMajor));
  os.writeU32(uint32_t(serverMinor));
  os.writeU16(uint16_t(suite));
  plat::MBuf<uint8_t> out(reinterpret_cast<const uint8_t*>(os.data()), os.length(), true);
  plat::secureZero(os.data(), size_t(os.length()));
  return out;
}

}  // namespace rfb
