#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plat/Point.h"
#include "rdr/MemOutStream.h"
#include "rdr/PieceList.h"
#include "rfb/Rect.h"
#include "rfbenc/EncoderCallback.h"

namespace rfb {

// The rectangles an encoder writes, kept apart from the connection's
// stream so that the encoding can run on another thread: each rectangle's
// header fields, its body bytes and whether it ended with a flush.
// SMsgWriter::replay writes them as they would have gone.
class RectRecorder : public EncoderCallback {
 public:
  struct Entry {
    Rect rect;
    int encoding;
    bool relative;
    bool flush = false;
    size_t begin = 0;  // the body in body()
    size_t end = 0;
  };

  // idealSize: as the writer's scratch memory; headerBytes: the size of the
  // writer's rectangle header, for bytesWritten; major: the generation.
  RectRecorder(int idealSize, int headerBytes, int major);

  // Empties the recording; the memory of its parts stays for makePart.
  void clear();
  // A recorder like this one to append later: a part cleared earlier, with
  // its memory, else a new one.
  std::unique_ptr<RectRecorder> makePart();
  // later's rectangles follow these, kept where they are: nothing copied.
  // Rectangles recorded afterwards follow later's.
  void append(std::unique_ptr<RectRecorder> later);
  // This recording, then what was appended to it, in order.
  std::vector<const RectRecorder*> parts() const;
  int headerBytes() const { return headerBytes_; }
  // This part's own rectangles and bytes.
  const std::vector<Entry>& entries() const { return entries_; }
  const uint8_t* body() const { return reinterpret_cast<const uint8_t*>(body_.data()); }

  // The whole recording as generation 3 sends it: each rectangle's 12-byte
  // header (x and y less origin where relative) and body, end to end, so
  // that every viewer sharing it hands its socket one list instead of
  // pieces per rectangle. Built on first use for each origin, on the loop,
  // and kept with the recording until clear: any thread may read it
  // while the recording is held.
  struct Wire {
    struct Count {
      int encoding = 0;
      uint64_t pixels = 0;
      uint64_t bytes = 0;  // headers and bodies
      uint64_t rects = 0;
    };
    plat::Point origin;
    rdr::PieceList pieces;
    int rects = 0;
    std::vector<Count> counts;  // per encoding
    std::vector<uint8_t> headers;
  };
  const Wire& wire(const plat::Point& origin) const;

  // EncoderCallback
  rdr::OutStream* startRect(const Rect& rect, int encoding, bool relative) override;
  void endRect(bool flush) override;
  uint64_t bytesWritten() override;
  int protocolMajor() override { return major_; }

 private:
  std::vector<Entry> entries_;
  rdr::MemOutStream body_;
  std::vector<std::unique_ptr<RectRecorder>> later_;
  std::vector<std::unique_ptr<RectRecorder>> spareParts_;
  // Never moved once built: a socket writer may read one.
  mutable std::vector<std::unique_ptr<Wire>> wires_;
  int headerBytes_;
  int major_;
};

}  // namespace rfb
