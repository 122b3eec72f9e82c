#pragma once

// The viewer's end of the file-operations protocol, hand-encoded from the
// protocol's description, over a generation-4 test viewer: "SFops" out,
// "CFops" in. Failures raise rfbtest::ClientError; no test framework here,
// so the benchmark uses it too.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RfbTestClient.h"

namespace fopstest {

// Reads the fields of one fops message.
class FopsFields {
 public:
  explicit FopsFields(std::string msg) : msg_(std::move(msg)) {}
  std::string bytes(size_t n) {
    if (pos_ + n > msg_.size()) throw rfbtest::ClientError("fops message too short");
    std::string out = msg_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  unsigned u8() { return uint8_t(bytes(1)[0]); }
  unsigned u16() {
    const std::string b = bytes(2);
    return unsigned(uint8_t(b[0])) << 8 | uint8_t(b[1]);
  }
  uint32_t u32() {
    const std::string b = bytes(4);
    uint32_t v = 0;
    for (char c : b)
      v = v << 8 | uint8_t(c);
    return v;
  }
  uint64_t u64() {
    const uint64_t hi = u32();
    return hi << 32 | u32();
  }
  std::string str8() { return bytes(u8()); }
  std::string str32() { return bytes(u32()); }
  size_t left() const { return msg_.size() - pos_; }
  // The payload of a data chunk without copying it twice.
  const std::string& all() const { return msg_; }
  size_t pos() const { return pos_; }
  void skip(size_t n) { pos_ += n; }

 private:
  std::string msg_;
  size_t pos_ = 0;
};

struct Entry {
  std::string name;
  uint64_t size = 0;
  uint32_t flags = 0;
  unsigned mode = 0;  // the "UNIX" attribute
};

struct Error {
  std::string text, type;
  bool ok() const { return text.empty() && type.empty(); }
};

inline rfbtest::Bytes& u64(rfbtest::Bytes& b, uint64_t v) {
  return b.u32(uint32_t(v >> 32)).u32(uint32_t(v));
}

class FopsClient {
 public:
  static constexpr size_t kChunk = 1 << 20;

  explicit FopsClient(rfbtest::RfbTestClient& c) : c_(c) {}

  void send(const std::string& fops) { send(fops, nullptr, 0); }
  // One "SFops" message of head and n bytes at data, framed straight into a
  // buffer kept between messages: a chunk's bytes are copied once.
  void send(const std::string& head, const char* data, size_t n) {
    const std::string prefix = rfbtest::Bytes().u16(18).str8("SFops").raw(head).s;
    const size_t total = prefix.size() + n;
    wire_.clear();
    if (!c_.framedMode) {
      wire_ = prefix;
      if (n) wire_.append(data, n);
      c_.write(wire_);
      return;
    }
    wire_.reserve(total + 2 * (total / kFrame + 1));
    size_t at = 0;
    do {
      const size_t len = std::min(kFrame, total - at);
      const unsigned header = unsigned(len) | (at + len == total ? 0x8000u : 0u);
      wire_.push_back(char(header >> 8));
      wire_.push_back(char(header));
      // The frame's part of the prefix, then its part of the data.
      const size_t fromPrefix = at < prefix.size() ? std::min(len, prefix.size() - at) : 0;
      wire_.append(prefix, at < prefix.size() ? at : prefix.size(), fromPrefix);
      if (len > fromPrefix) wire_.append(data + (at + fromPrefix - prefix.size()), len - fromPrefix);
      at += len;
    } while (at < total);
    c_.write(wire_);
  }
  // The next "CFops" payload; the relay's own messages end the session.
  std::string next() {
    for (int i = 0; i < 1000; i++) {
      rfbtest::RfbTestClient::Message m = c_.readMessage();
      if (m.type == 18 && m.extName == "CFops") {
        if (m.text == std::string("\x0a" "FopsFailed") || m.text == std::string("\x0b" "ClientClose"))
          throw rfbtest::ClientError("relay: " + m.text.substr(1));
        return std::move(m.text);
      }
      if (m.type == 19) throw rfbtest::ClientError("closed: " + m.text);
    }
    throw rfbtest::ClientError("no CFops");
  }
  // The next fops message of type, and its fields after the type.
  FopsFields expect(const std::string& type) {
    FopsFields f(next());
    const std::string got = f.str8();
    if (got != type) throw rfbtest::ClientError("expected " + type + ", got " + got);
    return f;
  }

  struct ServerInit {
    unsigned version = 0, separator = 0, rootIsFsRoot = 0;
    std::string hostName, homeDir, desktopDir;
  };
  ServerInit init(unsigned version = 4) {
    send(rfbtest::Bytes().str8("ClientInit").u8(version).s);
    FopsFields f = expect("ServerInit");
    ServerInit s;
    s.version = f.u8();
    s.separator = f.u8();
    s.rootIsFsRoot = f.u8();
    s.hostName = f.str32();
    s.homeDir = f.str32();
    s.desktopDir = f.str32();
    return s;
  }

  static Entry readEntry(FopsFields& f) {
    Entry e;
    e.name = f.str32();
    e.size = f.u64();
    f.u64();
    f.u64();
    f.u64();
    e.flags = f.u32();
    const unsigned attrs = f.u8();
    for (unsigned i = 0; i < attrs; i++) {
      const std::string name = f.str8();
      const std::string value = f.bytes(f.u16());
      if (name == "UNIX" && value.size() == 2)
        e.mode = unsigned(uint8_t(value[0])) << 8 | uint8_t(value[1]);
    }
    return e;
  }
  static Error readError(FopsFields& f) {
    Error e;
    e.text = f.str8();
    e.type = f.str8();
    return e;
  }
  static void writeEntry(rfbtest::Bytes& b, const std::string& name, uint64_t size,
                         unsigned mode) {
    b.str32(name);
    u64(b, size);
    u64(b, 0);
    u64(b, 0);
    u64(b, 0);
    b.u32(0).u8(1).str8("UNIX").u16(2).u16(mode);
  }

  std::vector<Entry> dirScan(const std::string& path, Error* error = nullptr) {
    send(rfbtest::Bytes().str8("DirScan").str32(path).u8(1).u8(1).s);
    FopsFields f = expect("DirScanResult");
    std::vector<Entry> out;
    for (uint32_t n = f.u32(); n > 0; n--)
      out.push_back(readEntry(f));
    Error e = readError(f);
    if (error) *error = e;
    return out;
  }
  Error simple(const std::string& request, const std::string& body) {
    send(rfbtest::Bytes().str8(request).raw(body).s);
    FopsFields f = expect(request + "Result");
    return readError(f);
  }
  Error createFolder(const std::string& parent, const std::string& name) {
    return simple("CreateFolder", rfbtest::Bytes().str32(parent).str32(name).s);
  }
  Error remove(const std::string& path) {
    return simple("DeleteFileOrFolder", rfbtest::Bytes().str32(path).s);
  }
  Error rename(const std::string& from, const std::string& to) {
    return simple("RenameFileOrFolder", rfbtest::Bytes().str32(from).str32(to).s);
  }

  // Sends the bytes as the file name in destDir, answering the program's
  // requests for data in chunks of at most chunk bytes; "Complete" ends it.
  // The error of a refusal.
  Error upload(uint32_t id, const std::string& destDir, const std::string& name,
               const std::string& bytes, unsigned mode = 0100644, size_t chunk = kChunk) {
    rfbtest::Bytes req;
    req.str8("UploadFile").u32(id).u32(1);
    writeEntry(req, name, bytes.size(), mode);
    req.str32(destDir);
    send(req.s);
    uint64_t sent = 0;
    for (;;) {
      FopsFields f(next());
      const std::string type = f.str8();
      if (f.u32() != id || f.u32() != 1) throw rfbtest::ClientError(type + " for another id");
      if (type == "Complete") return {};
      if (type == "CancelByReceiver") return readError(f);
      if (type != "DataReq") throw rfbtest::ClientError("unexpected " + type);
      const uint64_t upTo = f.u64();
      while (sent < upTo) {
        const size_t n = size_t(std::min<uint64_t>(upTo - sent, chunk));
        rfbtest::Bytes chunk;
        chunk.str8("DataChunk").u32(id).u32(1);
        u64(chunk, sent).u32(uint32_t(n));
        send(chunk.s, bytes.data() + sent, n);
        sent += n;
      }
    }
  }

  // The file's bytes, asking for them a window at a time as the program's
  // own receiver does; the error when the program refused.
  std::string download(uint32_t id, const std::string& path, Error* error = nullptr) {
    send(rfbtest::Bytes().str8("DownloadFile").u32(id).u32(2).str32(path).s);
    FopsFields r = expect("DownloadFileResult");
    r.u32();
    r.u32();
    const Entry e = readEntry(r);
    const Error err = readError(r);
    if (error) *error = err;
    if (!err.ok()) return "";
    std::string out;
    out.reserve(size_t(e.size));
    uint64_t asked = 0;
    auto ask = [&] {
      const uint64_t upTo = std::min<uint64_t>(e.size, out.size() + 2 * kChunk);
      if (upTo <= asked) return;
      rfbtest::Bytes req;
      req.str8("DataReq").u32(id).u32(2);
      u64(req, upTo);
      send(req.s);
      asked = upTo;
    };
    ask();
    while (out.size() < e.size) {
      FopsFields f(next());
      const std::string type = f.str8();
      f.u32();
      f.u32();
      if (type == "CancelBySender") {
        if (error) *error = readError(f);
        return out;
      }
      if (type != "DataChunk") throw rfbtest::ClientError("unexpected " + type);
      const uint64_t position = f.u64();
      const uint32_t length = f.u32();
      if (position != out.size()) throw rfbtest::ClientError("chunk out of place");
      out.append(f.all(), f.pos(), length);
      if (out.size() + kChunk > asked) ask();
    }
    send(rfbtest::Bytes().str8("Complete").u32(id).u32(2).s);
    return out;
  }

 private:
  static constexpr size_t kFrame = 32766;

  rfbtest::RfbTestClient& c_;
  std::string wire_;
};

}  // namespace fopstest
