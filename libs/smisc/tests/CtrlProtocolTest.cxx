// The control channel's message bodies, byte for byte, and their readers on
// a real channel fed at every split point.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "WireMessage.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "plat/StrMap.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "smisc/CtrlProtocol.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s.push_back(char(b));
  return s;
}

std::string body(const std::function<void(rdr::OutStream&)>& write) {
  rdr::MemOutStream out;
  write(out);
  return std::string(out.data(), out.length());
}

using rdrtest::wireMessage;

// Decodes every control message into one line of text.
class DecodingReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string n = name, text;
    if (n == smisc::kMsgDisconnClient) {
      std::string peer, local;
      smisc::readDisconnClient(in, peer, local);
      text = peer + "|" + local;
    } else if (n == smisc::kMsgSetConfig || n == smisc::kMsgGetConfigReply) {
      plat::StrCaseMap map;
      smisc::readParamText(in, map);
      for (auto& [k, v] : map)
        text += std::string(k.str()) + (v.get() ? "=" + std::string(v.get()) : "") + ";";
    } else if (n == smisc::kMsgGetConnectionsReply) {
      auto conns = smisc::readConnections(in);
      text = std::to_string(conns.size());
      for (auto& c : conns)
        text += ":" + c.user + "|" + c.displayName + "|" + c.peer + "|" + c.local + "|" +
                c.permissions + "|" + c.accountType;
    } else if (n == smisc::kMsgAddClientResult) {
      std::string err;
      text = smisc::readAddClientResult(in, err) ? "failed:" + err : "ok";
    } else if (n == smisc::kMsgGetParamResult) {
      std::string value;
      text = smisc::readGetParamResult(in, value) ? "found:" + value : "none";
    } else if (n == smisc::kMsgGetConfig || n == smisc::kMsgGetParam || n == smisc::kMsgAddClient) {
      text = in.readStdString8();
    }
    got.push_back(n + " " + text);
    return true;
  }
  std::vector<std::string> got;
};

struct BodyCase {
  const char* name;     // message name
  std::string body;     // what the writer gives
  std::string wire;     // the body byte for byte
  std::string decoded;  // what the reader gives back
};

std::vector<BodyCase> bodyCases() {
  smisc::ConnRecord rec{"alice", "viewer", "10.0.0.2::5900", "10.0.0.1::5900", ":f", "Standard"};
  std::string longError(300, 'e');
  return {
      {smisc::kMsgGetConnectionsReply, body([](auto& o) { smisc::writeConnections(o, {}); }),
       bytes({0, 0}), "getConnectionsReply 0"},
      {smisc::kMsgGetConnectionsReply, body([&](auto& o) { smisc::writeConnections(o, {rec}); }),
       bytes({0, 1, 5}) + "alice" + bytes({6}) + "viewer" + bytes({14}) + "10.0.0.2::5900" +
           bytes({14}) + "10.0.0.1::5900" + bytes({2}) + ":f" + bytes({8}) + "Standard",
       "getConnectionsReply 1:alice|viewer|10.0.0.2::5900|10.0.0.1::5900|:f|Standard"},
      {smisc::kMsgAddClientResult, body([](auto& o) { smisc::writeAddClientResult(o, nullptr); }),
       bytes({0}), "addClientResult ok"},
      {smisc::kMsgAddClientResult,
       body([](auto& o) { smisc::writeAddClientResult(o, "Connection refused"); }),
       bytes({1, 18}) + "Connection refused", "addClientResult failed:Connection refused"},
      {smisc::kMsgAddClientResult,
       body([&](auto& o) { smisc::writeAddClientResult(o, longError.c_str()); }),
       bytes({1, 255}) + std::string(255, 'e'), "addClientResult failed:" + std::string(255, 'e')},
      {smisc::kMsgGetParamResult, body([](auto& o) { smisc::writeGetParamResult(o, nullptr); }),
       bytes({0}), "getParamResult none"},
      {smisc::kMsgGetParamResult, body([](auto& o) { smisc::writeGetParamResult(o, "5900"); }),
       bytes({1, 0, 0, 0, 4}) + "5900", "getParamResult found:5900"},
      {smisc::kMsgGetParamResult, body([](auto& o) { smisc::writeGetParamResult(o, ""); }),
       bytes({1, 0, 0, 0, 0}), "getParamResult found:"},
      {smisc::kMsgDisconnClient,
       body([](auto& o) { smisc::writeDisconnClient(o, "10.0.0.2::1", "10.0.0.1::2"); }),
       bytes({11}) + "10.0.0.2::1" + bytes({11}) + "10.0.0.1::2",
       "disconnClient 10.0.0.2::1|10.0.0.1::2"},
      {smisc::kMsgDisconnClient, body([](auto& o) { smisc::writeDisconnClient(o, "", ""); }),
       bytes({0, 0}), "disconnClient |"},
      // Line feed, carriage return and backslash survive; case-blind names,
      // the later line wins; a name alone has no value.
      {smisc::kMsgSetConfig, body([](auto& o) {
         smisc::writeParamLine(o, "Desc", "a\nb\rc\\d");
         smisc::writeParamLine(o, "port", "1");
         smisc::writeParamLine(o, "Port", "2");
         smisc::writeParamLine(o, "Flag", nullptr);
       }),
       "Desc=a\\nb\\rc\\\\d\nport=1\nPort=2\nFlag\n", "setConfig Desc=a\nb\rc\\d;Flag;Port=2;"},
      // White space around a line is dropped, other backslash pairs kept.
      {smisc::kMsgGetConfigReply, "  A = x\\ty  \n\n B=\n", "  A = x\\ty  \n\n B=\n",
       "getConfigReply A = x\\ty;B=;"},
      {smisc::kMsgGetConfigReply, "", "", "getConfigReply "},
      {smisc::kMsgGetConfig, body([](auto& o) { o.writeString8("Port"); }), bytes({4}) + "Port",
       "getConfig Port"},
  };
}

TEST(CtrlProtocol, BodiesAreByteExact) {
  for (const BodyCase& c : bodyCases()) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.decoded);
    EXPECT_EQ(c.body, c.wire);
  }
}

// Every message, split into two writes at every byte, reads back the same.
TEST(CtrlProtocol, ReadersTakeEverySplitPoint) {
  io::FdSelectManager loop(true);
  for (const BodyCase& c : bodyCases()) {
    std::string wire = wireMessage(c.name, c.wire);
    for (size_t split = 0; split <= wire.size(); split++) {
      SCOPED_TRACE(std::string(c.name) + " -> " + c.decoded + " split " + std::to_string(split));
      int fds[2];
      os::makeSocketPair(fds);
      DecodingReader reader;
      io::MsgIpc ipc(nullptr, smisc::kCtrlChannel);
      ipc.addReader(c.name, &reader);
      ipc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
      ASSERT_EQ(write(fds[1], wire.data(), split), ssize_t(split));
      for (int i = 0; i < 3; i++)
        loop.processEvents(0);
      ASSERT_EQ(write(fds[1], wire.data() + split, wire.size() - split),
                ssize_t(wire.size() - split));
      auto start = std::chrono::steady_clock::now();
      while (reader.got.empty() &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        loop.processEvents(10);
      ASSERT_EQ(reader.got.size(), 1u);
      EXPECT_EQ(reader.got[0], c.decoded);
      ipc.removeReader(&reader);
      close(fds[1]);
    }
  }
}

// A body that ends early fails its message; no reply is read as one.
TEST(CtrlProtocol, TruncatedBodiesFail) {
  struct Cut {
    const char* what;
    std::string data;
    std::function<void(rdr::InStream&)> read;
  };
  std::string s1, s2;
  std::vector<Cut> cuts = {
      {"count without records", bytes({0, 1, 3}) + "ab",
       [](rdr::InStream& in) { smisc::readConnections(in); }},
      {"failure without text", bytes({1}),
       [&](rdr::InStream& in) { smisc::readAddClientResult(in, s1); }},
      {"value shorter than its length", bytes({1, 0, 0, 0, 9}) + "abc",
       [&](rdr::InStream& in) { smisc::readGetParamResult(in, s1); }},
      {"value over the limit", bytes({1, 0x7f, 0xff, 0xff, 0xff}),
       [&](rdr::InStream& in) { smisc::readGetParamResult(in, s1); }},
      {"one endpoint only", bytes({1}) + "a",
       [&](rdr::InStream& in) { smisc::readDisconnClient(in, s1, s2); }},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    rdr::MemInStream in(c.data.data(), int(c.data.size()));
    EXPECT_ANY_THROW(c.read(in));
  }
}

TEST(CtrlProtocol, SocketPath) {
  os::setAppInfo("zeltest", "Kovalt", "zel", nullptr, nullptr);
  // The directory naming itself is the runtime directory's business.
  std::string own = os::getRuntimeDir(nullptr).str();
  std::string service = os::getRuntimeDir("zelservice").str();
  struct PathCase {
    bool service;
    int first, second;
    std::string path;
  };
  for (const PathCase& c : std::vector<PathCase>{
           {false, 0, 0, own + "/zeltest.CtrlComms"},
           {false, 0, 1, own + "/zeltest.CtrlComms.0.1"},
           {false, 1, 0, own + "/zeltest.CtrlComms.1.0"},
           {false, 3, 2, own + "/zeltest.CtrlComms.3.2"},
           {true, 0, 0, service + "/zeltest.CtrlComms"},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(std::string(smisc::ctrlCommsPath(c.service, "zeltest", c.first, c.second).str()),
              c.path);
  }
}

}  // namespace
