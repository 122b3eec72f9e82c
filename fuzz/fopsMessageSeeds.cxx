// Seeds of the file-operations harness: a whole session of every request
// for the helper's end at versions 3 and 4, every result and data message
// for the viewer's end, each alone and all in a row, split at several
// points.

#include <string>
#include <vector>

#include "fops/DirEntry.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

// Writes protocol messages field by field with a small chaining builder, wraps each as a channel
// message, and combines them into fuzz inputs. One list holds what a client sends to the helper's
// engine, the other what a viewer's engine reads back; both depend on the protocol version, since
// version 3 carries additional strings. The last step puts a lead byte before the messages, and
// its bits must agree with how the harness decodes its first byte.
std::vector<std::string> fuzzSeeds();

namespace {

class Body {
 public:
  Body& u8(int v) {
    out.writeU8(uint8_t(v));
    return *this;
  }
  Body& u32(uint32_t v) {
    out.writeU32(v);
    return *this;
  }
  Body& u64(uint64_t v) {
    out.writeU64(v);
    return *this;
  }
  Body& s8(const char* s) {
    out.writeString8(s);
    return *this;
  }
  Body& s32(const std::string& s) {
    out.writeU32(uint32_t(s.size()));
    out.writeBytes(s.data(), int(s.size()));
    return *this;
  }
  Body& entry(const char* name, uint64_t size) {
    fops::DirEntry e;
    e.name.assign(name);
    e.size = size;
    e.setUnixMode(0100644);
    e.write(out);
    return *this;
  }
  Body& raw(const std::string& s) {
    out.writeBytes(s.data(), int(s.size()));
    return *this;
  }
  std::string str() { return std::string(out.data(), size_t(out.length())); }

 private:
  rdr::MemOutStream out;
};

// One "fops" channel message as the peer writes it.
std::string frame(const std::string& body) {
  // The harness registers its reader under "fops", so that name goes ahead of the body.
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8("fops");
  v4.writeBytes(body.data(), int(body.size()));
  v4.endMsg(true);
  return std::string(static_cast<const char*>(mem.data()), size_t(mem.length()));
}

std::vector<std::string> helperSession(int v) {
  // Version 3 puts one more string in the upload, download and entry requests; at version 4 the
  // body passes through unchanged.
  auto x = [&](Body& b) -> Body& { return v == 3 ? b.s32("extra") : b; };
  std::vector<std::string> m;
  m.push_back(frame(Body().s8("ClientInit").u8(v).str()));
  m.push_back(frame(Body().s8("GetRoot").str()));
  m.push_back(frame(Body().s8("DirScan").s32("a//b").u8(1).u8(1).str()));
  m.push_back(frame(Body().s8("CreateFolder").s32("").s32("New").str()));
  m.push_back(frame(Body().s8("DeleteFileOrFolder").s32("a/b").str()));
  m.push_back(frame(Body().s8("RenameFileOrFolder").s32("a").s32("b").str()));
  {
    Body b;
    b.s8("UploadFile").u32(1).u32(0).entry("up.bin", 3000);
    x(b).s32("dest");
    m.push_back(frame(b.str()));
  }
  // The two chunks cover the 3000 bytes announced above: 1000 from offset 0, then 2000 from offset
  // 1000.
  m.push_back(frame(
      Body().s8("DataChunk").u32(1).u32(0).u64(0).u32(1000).raw(std::string(1000, 'u')).str()));
  m.push_back(frame(
      Body().s8("DataChunk").u32(1).u32(0).u64(1000).u32(2000).raw(std::string(2000, 'v')).str()));
  {
    Body b;
    b.s8("UploadFolder").u32(2).u32(0);
    x(b).entry("folder", 10).s32("");
    m.push_back(frame(b.str()));
  }
  {
    Body b;
    b.s8("DownloadFile").u32(3).u32(0).s32("f");
    m.push_back(frame(x(b).str()));
  }
  m.push_back(frame(Body().s8("DataReq").u32(3).u32(0).u64(20000).str()));
  // 40000 is the full size of the harness's in-memory file.
  m.push_back(frame(Body().s8("DataReq").u32(3).u32(0).u64(40000).str()));
  m.push_back(frame(Body().s8("Complete").u32(3).u32(0).str()));
  {
    Body b;
    b.s8("DownloadFolder").u32(4).u32(0).s32("d");
    m.push_back(frame(x(b).str()));
  }
  {
    Body b;
    b.s8("ReqEntries").u32(5).u32(0).s32("d");
    m.push_back(frame(x(b).str()));
  }
  m.push_back(frame(Body().s8("CancelByReceiver").u32(3).u32(0).s8("stop").s8("").str()));
  m.push_back(frame(Body().s8("CancelBySender").u32(1).u32(0).s8("stop").s8("T").str()));
  m.push_back(frame(Body().s8("Foo").str()));
  m.push_back(frame(Body().s8("ClientClose").str()));
  return m;
}

std::vector<std::string> viewerMessages(int v) {
  // Version-3 results carry two strings where a request has one; the harness's viewer reads them
  // right after the transfer id.
  auto x = [&](Body& b) -> Body& { return v == 3 ? b.s32("p").s32("extra") : b; };
  std::vector<std::string> m;
  m.push_back(
      frame(Body().s8("ServerInit").u8(v).u8('/').u8(1).s32("host").s32("home").s32("").str()));
  m.push_back(frame(Body().s8("GetRootResult").entry("host", 0).str()));
  m.push_back(
      frame(Body().s8("DirScanResult").u32(2).entry("a", 1).entry("b", 2).s8("").s8("").str()));
  {
    Body b;
    b.s8("DownloadFileResult").u32(1).u32(1);
    x(b).entry("f", 3000).s8("").s8("");
    m.push_back(frame(b.str()));
  }
  // The harness files the offered download under the fixed id (1, 1), so the chunk must use that
  // id to find its receiver.
  m.push_back(frame(
      Body().s8("DataChunk").u32(1).u32(1).u64(0).u32(3000).raw(std::string(3000, 'c')).str()));
  {
    Body b;
    b.s8("ReqEntriesResult").u32(1).entry("e", 1).u32(5).u32(0);
    x(b).s8("").s8("");
    m.push_back(frame(b.str()));
  }
  m.push_back(frame(Body().s8("DataReq").u32(9).u32(9).u64(10).str()));
  m.push_back(
      frame(Body().s8("CancelBySender").u32(1).u32(1).s8("End of file").s8("EndOfStream").str()));
  return m;
}

}  // namespace

std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> pool;
  // Even first bytes feed the helper's reader, odd ones the viewer's; bit 1
  // makes the viewer read version-3 results.
  for (int v : {3, 4}) {
    for (int end : {0, 1}) {
      const std::vector<std::string> messages = end ? viewerMessages(v) : helperSession(v);
      // The helper's end takes its version from ClientInit, so there bit 1 only shifts the split
      // slightly.
      int lead = end | (v == 3 ? 2 : 0);
      std::string all;
      for (const std::string& m : messages) {
        // These values leave bits 0 and 1 free for the lead. The harness cuts at body * (byte >>
        // 1) / 127: 0x80 gives 64/127, about half, and 0xfc with bit 1 set gives 127/127, the
        // whole body. Each seed starts with messages[0] so that the init message precedes the one
        // under test; the init message's own seeds hold it twice.
        for (int split : {0, 0x40, 0x80, 0xfc})
          pool.push_back(std::string(1, char(split | lead)) + messages[0] + m);
        all += m;
      }
      pool.push_back(std::string(1, char(0x80 | lead)) + all);
      pool.push_back(std::string(1, char(0x24 | lead)) + all);
    }
  }
  return pool;
}
