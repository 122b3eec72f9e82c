/*
 * Turns bytes into handler calls and back without a socket. What a test gives to feed passes
 * through the connection to TestExtension, whose MsgReader calls Recorder, and each call becomes a
 * line of text to compare. In the other direction a test uses the MsgWriter and collects the bytes
 * with out(). FtTestServer joins these parts and has fed the whole handshake by the time its
 * constructor returns. The parts refer to each other by plain pointers, so member order and
 * teardown order matter.
 */
#pragma once

// A generation-4 server connection over memory with the share protocol's
// reader and writer on an extension of their own: the test feeds the
// viewer's bytes and takes what the server wrote.

#include <memory>
#include <string>
#include <vector>

#include "MemIo.h"
#include "RfbTestClient.h"
#include "TestSecTypes.h"
#include "TestServerConn.h"
#include "ft/FileMetadata.h"
#include "ft/MsgReader.h"
#include "ft/MsgWriter.h"
#include "io/FdSelectManager.h"
#include "rfb/Extension.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace fttest {

using rfbtest::Bytes;

// High half first: 0x100000002 is written as the 32-bit values 1 and 2.
inline Bytes& u64(Bytes& b, uint64_t v) {
  return b.u32(uint32_t(v >> 32)).u32(uint32_t(v));
}

// Every call of the handler, as text; file bytes gathered apart.
class Recorder : public ft::MsgHandler {
 public:
  bool transferAllowed(rfb::Connection&) override { return allowed; }
  bool wantsCompression(rfb::Connection&) override { return false; }
  void handleShareCtrl(rfb::Connection&, uint32_t shareId, uint8_t code, uint32_t flags) override {
    add("ShareCtrl " + std::to_string(shareId) + " " + std::to_string(code) + " " +
        std::to_string(flags));
  }
  void handleReqShare(rfb::Connection&, uint32_t shareId, const char* relName,
                      uint32_t depth) override {
    // The quotes keep an empty relName visible in the event text.
    add("ReqShare " + std::to_string(shareId) + " '" + relName + "' " + std::to_string(depth));
  }
  void handleShareDataEOF(rfb::Connection&, uint32_t shareId) override {
    add("ShareDataEOF " + std::to_string(shareId));
  }
  void handleShareData(rfb::Connection&, uint32_t shareId,
                       plat::SharedPtr<ft::FileMetadata> entry) override {
    add("ShareData " + std::to_string(shareId) + " " + entry->name + " " +
        std::to_string(entry->size));
    // Holds a reference, so a test can look at fields the event text leaves out after the call has
    // ended.
    entries.push_back(entry);
  }
  void handleReqFile(rfb::Connection&, const char* name, ft::FileIds ids, uint64_t byteLimit,
                     uint64_t start, uint64_t end, uint8_t flags) override {
    add("ReqFile " + std::string(name) + " " + ids_(ids) + " " + std::to_string(byteLimit) + " " +
        std::to_string(start) + " " + std::to_string(end) + " " + std::to_string(flags));
  }
  void handleUpdateByteLimit(rfb::Connection&, ft::FileIds ids, uint64_t byteLimit) override {
    add("UpdateByteLimit " + ids_(ids) + " " + std::to_string(byteLimit));
  }
  void handleFileData(rfb::Connection&, ft::FileIds ids, const uint8_t* bytes,
                      int count) override {
    // Counted per call, before folding, so a test can tell how many pieces arrived. The bytes of
    // all files go into the one string, in order of arrival.
    dataCalls++;
    data.append(reinterpret_cast<const char*>(bytes), size_t(count));
    // Pieces of one PDU fold into one event.
    std::string e = "FileData " + ids_(ids);
    // Compares with the last event alone: pieces for (7,1), (7,1), (7,2), (7,1) give three events,
    // not two.
    if (events.empty() || events.back() != e) add(e);
  }
  void handleFileEOF(rfb::Connection&, ft::FileIds ids) override { add("FileEOF " + ids_(ids)); }
  void handleFileError(rfb::Connection&, ft::FileIds ids, const char* message) override {
    add("FileError " + ids_(ids) + " " + message);
  }
  void handleAbortFile(rfb::Connection&, ft::FileIds ids) override {
    add("AbortFile " + ids_(ids));
  }
  void handleReleaseShare(rfb::Connection&, uint32_t shareId) override {
    add("ReleaseShare " + std::to_string(shareId));
  }

  static std::string ids_(ft::FileIds ids) {
    return "(" + std::to_string(ids.shareId) + "," + std::to_string(ids.fileId) + ")";
  }
  void add(const std::string& e) { events.push_back(e); }

  bool allowed = true;
  std::vector<std::string> events;
  std::vector<plat::SharedPtr<ft::FileMetadata>> entries;
  std::string data;
  int dataCalls = 0;
};

// The extension the connection hands the PDUs to.
class TestExtension : public rfb::Extension {
 public:
  explicit TestExtension(ft::MsgHandler* handler) : handler_(handler) {}
  const char* name() const override { return "FileTransfer"; }
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override {
    // Made on the first message, when the connection is first known, and then kept, so one reader
    // sees all later messages. Until then reader is null.
    if (!reader) reader.reset(new ft::MsgReader(&conn, handler_));
    return reader->readMsg(is);
  }
  std::unique_ptr<ft::MsgReader> reader;

 private:
  ft::MsgHandler* handler_;  // not owned
};

struct FtTestServer {
  // The handshake has to be fed before the extension is enabled and the writer is built on the
  // connection.
  FtTestServer() : secTypes(std::vector<uint32_t>{1}) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    conn = std::make_unique<rfbtest::TestServerConn>(secTypes.manager());
    conn->attach(&io);
    feed("RFB 004.000\n");
    feed(std::string(1, '\1'));
    feed(rfbtest::Bytes::framed(rfbtest::Bytes().u16(16).u8(1).s));
    conn->enableExtension(&ext, true);
    writer.reset(new ft::MsgWriter(conn.get(), "FileTransfer", &rec));
    // Drops what the server wrote during the handshake, so a test's first out() starts with its
    // own messages.
    out();
  }
  ~FtTestServer() {
    // The writer goes first because it was given the raw connection. The io is a member here, so
    // the connection has to let go of it rather than own it.
    writer.reset();
    conn->disableExtensions();
    conn->releaseIo();
  }
  void feed(const std::string& bytes) {
    io.feed(bytes);
    conn->drive();
  }
  std::string out() { return io.take(); }

  io::FdSelectManager loop{true};
  rfbtest::TestSecTypes secTypes;
  rfbtest::MemIo io;
  Recorder rec;
  TestExtension ext{&rec};
  // Declared after secTypes, io, rec and ext, so it is destroyed before the objects it points to.
  std::unique_ptr<rfbtest::TestServerConn> conn;
  std::unique_ptr<ft::MsgWriter> writer;
};

// What the connection saw of the viewer's messages.
struct Outcome {
  std::vector<std::string> events;
  std::vector<std::string> errors;
  std::string data;
  int dataCalls = 0;
};

// One PDU as the viewer sends it: an extension message, framed.
inline std::string pduMsg(const std::string& pdu, size_t frameSize = 32766) {
  // The name has to match TestExtension::name() for the message to reach the reader. A small
  // frameSize spreads one PDU over many frames.
  return Bytes::framed(Bytes().u16(18).str8("FileTransfer").raw(pdu).s, frameSize);
}

}  // namespace fttest
