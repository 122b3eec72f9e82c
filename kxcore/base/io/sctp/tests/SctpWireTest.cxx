// Our packets as an independent dissector reads them: sent over UDP on
// loopback through a port-keyed switch, captured by dumpcap and read by
// tshark as SCTP with the CRC32c checked.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "SctpTestSupport.h"
#include "Skip.h"
#include "TempDir.h"
#include "io/FdSelectManager.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/SharedPtr.h"
#include "rdr/FixedMemOutStream.h"

namespace {

// Builds a fixed series of SCTP packets, sends them through one UDP socket pair on loopback, and
// has two independent readers judge the same bytes. The program's own checksum test and chunk
// walker run in the acceptors on the receiving socket, while tshark reads a capture of that
// traffic. Packets are built before the capture starts, because their count tells dumpcap when to
// stop, and sending waits until the capture file has its header. A packet's place in the series is
// its frame number in the capture, so adding, removing or reordering packets means changing the
// expected tables too.
constexpr uint16_t kListenerPort = 9899;
constexpr uint16_t kPeerPort = 5000;

// Counts what arrives and what fails. One packet can add two to bad, once for the packet check and
// once for the chunk walk, so bad is meaningful as zero or not zero rather than as a number of
// packets.
class CheckingAcceptor : public io::PacketAcceptor {
 public:
  void handlePacket(int length, const unsigned char* bytes) override {
    received++;
    if (io::checkSctpPacket(bytes, length) != io::SctpPacketCheck::Ok) bad++;
    // The walk has to run to its end before malformed() is asked, so that a bad length in a later
    // chunk is noticed as well.
    io::SctpChunkWalker w(bytes, length);
    while (!w.done())
      w.next();
    if (w.malformed()) bad++;
  }
  int received = 0;
  int bad = 0;
};

// Looks in three fixed directories and ignores PATH, so a tool installed elsewhere counts as
// absent and the test is skipped.
bool haveTool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/"}) {
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs a program to its end; its standard output.
std::string runToEnd(std::vector<std::string> argv, int* status) {
  zeltest::ClientProcess p(std::move(argv), {});
  const auto start = std::chrono::steady_clock::now();
  // Gives up waiting after 120 s; status and output are then taken as they stand at that moment.
  while (!p.poll()) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *status = p.status();
  return p.out();
}

// Both directions of one association are written here. The tag in the common header is the one the
// receiver chose: 0 for the INIT, 0x11223344 towards kPeerPort and 0x55667788 towards
// kListenerPort.
std::vector<std::string> packets() {
  std::vector<std::string> out;
  io::SctpPacketWriter p;
  auto begin = [&](uint16_t src, uint16_t dst, uint32_t tag, int size = io::kSctpMaxPacket) {
    p.reset(size);
    p.writeCommonHeader(src, dst, tag);
  };
  // Copies the finished packet out, since the next begin() resets the same writer.
  auto end = [&] {
    p.finish();
    out.emplace_back(reinterpret_cast<const char*>(p.bytes()), size_t(p.size()));
  };

  begin(kPeerPort, kListenerPort, 0);  // 1: INIT padded to 1200
  io::writeInitChunk(p, 0x11223344, 0x800000, 1, 1, 1000, 1200);
  // Skips the 12-byte common header and keeps the INIT chunk's 4-byte header and 16 bytes of fixed
  // fields. It is copied now because the writer's buffer is reused for the packets that follow,
  // while the cookie still needs these bytes.
  const std::string init(reinterpret_cast<const char*>(p.bytes()) + 12, 20);
  end();

  // The key's value does not affect the result: of the cookie, the expected tables cover only its
  // length, as part of chunk lengths 100 and 80.
  const io::SctpCookieKey key = io::makeCookieKey();
  uint8_t cookie[io::kSctpCookieLength];
  rdr::FixedMemOutStream c(cookie, sizeof(cookie));
  io::writeStateCookie(c, key, 0x55667788, reinterpret_cast<const uint8_t*>(init.data()), 5000);
  begin(kListenerPort, kPeerPort, 0x11223344);  // 2: INIT ACK
  io::writeInitAckChunk(p, 0x55667788, 0x800000, 1, 1, 5000, cookie, sizeof(cookie));
  end();
  begin(kPeerPort, kListenerPort, 0x55667788);  // 3: COOKIE ECHO
  io::writeCookieEchoChunk(p, cookie, sizeof(cookie));
  end();
  begin(kListenerPort, kPeerPort, 0x11223344);  // 4: COOKIE ACK
  io::writeCookieAckChunk(p);
  end();

  begin(kPeerPort, kListenerPort, 0x55667788);  // 5: two DATA, the second with I
  const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
  // A chunk's length field leaves out its padding. The two chunks report 16 + 5 = 21 and 16 + 3 =
  // 19 but take 24 and 20 bytes, so the packet is 12 + 24 + 20 = 56 bytes, and 98 as a frame with
  // 42 bytes of Ethernet, IP and UDP headers.
  io::writeDataChunk(p, false, false, 5000, 0, 0, hello, 5);
  io::writeDataChunk(p, false, true, 5001, 0, 1, hello, 3);
  end();

  begin(kListenerPort, kPeerPort, 0x11223344);  // 6: SACK with two gap blocks
  io::TsnSpanVector gaps;
  // Spans are absolute TSNs with an exclusive end, while the wire has inclusive offsets from the
  // cumulative TSN. With 1000 acknowledged, {1003, 1005} becomes 3 to 4 and {1008, 1009} becomes 8
  // to 8.
  gaps.pushBack({1003, 1005});
  gaps.pushBack({1008, 1009});
  io::writeSackChunk(p, 1000, 0x7F0000, gaps, 2);
  end();

  const uint8_t sendTime[8] = {0, 0, 0, 0, 0, 1, 2, 3};
  begin(kListenerPort, kPeerPort, 0x11223344);  // 7: HEARTBEAT, keep-alive form
  io::writeHeartbeatChunk(p, sendTime, 8);
  end();
  const uint8_t probe[10] = {0, 0, 0, 0, 0, 1, 2, 4, 0x05, 0x78};
  begin(kPeerPort, kListenerPort, 0x55667788);  // 8: HEARTBEAT ACK, probe form
  io::writeHeartbeatAckChunk(p, probe, 10);
  end();
  begin(kListenerPort, kPeerPort, 0x11223344);  // 9: MTU probe padded to 1400
  io::writeHeartbeatChunk(p, probe, 10);
  // The size given is that of the whole packet. After the 12-byte header and the HEARTBEAT of 18
  // bytes, padded to 20, the PAD chunk fills the remaining 1368.
  io::writePadChunk(p, 1400);
  end();

  begin(kListenerPort, kPeerPort, 0x11223344);  // 10: SHUTDOWN
  io::writeShutdownChunk(p, 1000);
  end();
  begin(kPeerPort, kListenerPort, 0x55667788);  // 11: SHUTDOWN ACK
  io::writeShutdownAckChunk(p);
  end();
  begin(kListenerPort, kPeerPort, 0x11223344);  // 12: SHUTDOWN COMPLETE
  io::writeShutdownCompleteChunk(p);
  end();
  begin(kListenerPort, kPeerPort, 0x11223344);  // 13: both ERROR forms
  io::writeCookieErrorChunk(p);
  // A complete small chunk: type 0x40, flags 0 and length 6, which counts its own header. The
  // dissector parses the copy inside the error cause, so type 64 and length 6 appear in the
  // expected row.
  const uint8_t unknown[6] = {0x40, 0, 0, 6, 0xAB, 0xCD};
  io::writeUnrecognizedChunkError(p, unknown, 6);
  end();
  begin(kListenerPort, kPeerPort, 0x11223344);  // 14: ABORT with reason
  io::writeAbortChunk(p, "Shutdown timed out");
  end();

  // 15: a SACK of the receive stream, with the gaps it holds.
  sctptest::StandInAssociation assoc;
  io::SctpInStream stream(&assoc, 0);
  // Starts just below the wrap of the 32-bit TSN. Only 0xFFFFFFFE arrives in order, so it stays
  // the cumulative TSN; 1 and 2 lie 3 and 4 after it, and 6 lies 8 after it, giving the gap blocks
  // 3 to 4 and 8 to 8.
  stream.setNextTsn(0xFFFFFFFE);
  for (uint32_t tsn : {0xFFFFFFFEu, 1u, 2u, 6u}) {
    const std::string d = sctptest::dataChunk(tsn, 0, "x");
    stream.handleData(reinterpret_cast<const uint8_t*>(d.data()), sctptest::chunkLength(d));
  }
  stream.sendSack();
  // Takes everything the stream sent. The expected table has a single row for it, so an additional
  // SACK during handleData would fail the test.
  out.insert(out.end(), assoc.sent.begin(), assoc.sent.end());
  return out;
}

TEST(SctpWire, TsharkReadsEveryChunkWeWrite) {
  // Missing rights or tools skip the test instead of failing it.
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "capturing on lo needs root";
  if (!haveTool("dumpcap") || !haveTool("tshark"))
    ZEL_SKIP_MISSING() << "dumpcap and tshark (scripts/install-deps.sh installs them)";

  io::FdSelectManager mgr(true);
  auto* server = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  auto* client = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  plat::SharedPtr<io::Dgram> serverPtr(server), clientPtr(client);
  client->connect(server->myInfo(), nullptr);
  server->connect(client->myInfo(), nullptr);
  // The port is picked by the system, so the capture filter and tshark's decoding rule are both
  // built from it.
  const int port = server->myInfo().getPort();
  io::PortDgramSwitch receiving(serverPtr, nullptr);
  io::PortDgramSwitch sending(clientPtr, nullptr);
  CheckingAcceptor acceptorA, acceptorB;
  // Packets for both directions arrive on this one socket, so each SCTP destination port needs its
  // own acceptor. The checks below use the sum of the two.
  receiving.registerAcceptor(&acceptorA, kListenerPort, 0, true);
  receiving.registerAcceptor(&acceptorB, kPeerPort, kListenerPort, true);

  const std::vector<std::string> sent = packets();
  zeltest::TempDir dir("zel-sctpwire");
  const std::string pcap = dir / "wire.pcap";
  // The filter matches the destination port only, so nothing sent back from the server socket
  // counts towards the -c limit. -P selects the classic pcap format.
  zeltest::ClientProcess capture(
      {"dumpcap", "-q", "-i", "lo", "-P", "-f", "udp dst port " + std::to_string(port), "-c",
       std::to_string(sent.size()), "-a", "duration:60", "-w", pcap},
      {});
  ASSERT_TRUE(capture.started());
  // The capture header is written once the capture is open.
  struct stat st {};
  const auto start = std::chrono::steady_clock::now();
  // A classic pcap file begins with a 24-byte header. Packets sent before the capture is open
  // would be missing from it, and dumpcap would wait in vain for its count.
  while (stat(pcap.c_str(), &st) != 0 || st.st_size < 24) {
    if (capture.poll() || std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
      ZEL_SKIP_MISSING() << "dumpcap could not capture on lo";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  for (const auto& s : sent) {
    io::DgramBuf b{int32_t(s.size()), reinterpret_cast<const unsigned char*>(s.data())};
    // Goes straight to the socket under the switch, as the packets already carry their common
    // headers. The buffer only points into the string, which lives until the test ends.
    sending.dgram()->send(1, &b);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop has to be run here for the receiving socket to be read and the acceptors called.
  while (acceptorA.received + acceptorB.received < int(sent.size()) &&
         std::chrono::steady_clock::now() < deadline)
    mgr.processEvents(20);
  EXPECT_EQ(acceptorA.received + acceptorB.received, int(sent.size()));
  EXPECT_EQ(acceptorA.bad + acceptorB.bad, 0);
  while (!capture.poll() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(capture.status(), 0) << "dumpcap did not see all packets";

  int status = 0;
  // The -d rule makes tshark treat this UDP port as SCTP, and the checksum option has it verify
  // CRC32c. Fields that occur more than once in a packet are joined with commas, as in 21,19 for
  // two DATA chunks.
  const std::string fields = runToEnd({"tshark",
                                       "-r",
                                       pcap,
                                       "-d",
                                       "udp.port==" + std::to_string(port) + ",sctp",
                                       "-o",
                                       "sctp.checksum:CRC 32c",
                                       "-T",
                                       "fields",
                                       "-E",
                                       "separator=|",
                                       "-E",
                                       "occurrence=a",
                                       "-E",
                                       "aggregator=,",
                                       "-e",
                                       "frame.number",
                                       "-e",
                                       "sctp.checksum.status",
                                       "-e",
                                       "sctp.chunk_type",
                                       "-e",
                                       "sctp.data_i_bit",
                                       "-e",
                                       "sctp.sack_number_of_gap_blocks",
                                       "-e",
                                       "sctp.parameter_type",
                                       "-e",
                                       "sctp.cause_code",
                                       "-e",
                                       "sctp.chunk_length",
                                       "-e",
                                       "_ws.malformed",
                                       "-e",
                                       "_ws.expert.severity",
                                       "-e",
                                       "frame.len"},
                                      &status);
  ASSERT_EQ(status, 0) << fields;

  // frame: checksum status | chunk types | I bits | gap blocks | parameter
  // types | causes | chunk lengths | malformed | expert severities | length
  const std::vector<std::string> want = {
      "1|1|1|||0x8005||1188|||1242",  // INIT with its PAD parameter: 1200 bytes
      "2|1|2|||0x0007||100|||154",
      "3|1|10|||||80|||134",
      "4|1|11|||||4|||58",
      "5|1|0,0|0,1||||21,19|||98",
      "6|1|3||2|||24|||78",
      "7|1|4|||0x0001||16|||70",
      "8|1|5|||0x0001||18|||74",
      "9|1|4,132|||0x0001||18,1368|||1442",  // probe of 1400 bytes
      "10|1|7|||||8|||62",
      "11|1|8|||||4|||58",
      "12|1|14|||||4|||58",
      "13|1|9,9,64||||0x000a,0x0006|8,14,6|||78",  // the copy is shown as a chunk
      "14|1|6||||0x000c|26|||82",
      "15|1|3||2|||24|||78",
  };

  std::istringstream lines(fields);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line))
    got.push_back(line);
  // Not fatal, so that the rows present on both sides are still compared and show which packet
  // went wrong.
  EXPECT_EQ(got.size(), want.size()) << fields;
  for (size_t i = 0; i < want.size() && i < got.size(); i++) {
    // Matches the packet numbers in packets(), which count from 1.
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(got[i], want[i]);
  }

  // The values of the fixed fields, as the dissector reads them.
  const std::string values =
      runToEnd({"tshark",
                "-r",
                pcap,
                "-d",
                "udp.port==" + std::to_string(port) + ",sctp",
                "-T",
                "fields",
                "-E",
                "separator=|",
                "-E",
                "occurrence=a",
                "-E",
                "aggregator=,",
                "-e",
                "frame.number",
                "-e",
                "sctp.verification_tag",
                "-e",
                "sctp.init_initiate_tag",
                "-e",
                "sctp.initack_initiate_tag",
                "-e",
                "sctp.data_tsn_raw",
                "-e",
                "sctp.sack_cumulative_tsn_ack_raw",
                "-e",
                "sctp.sack_gap_block_start",
                "-e",
                "sctp.sack_gap_block_end",
                "-e",
                "sctp.shutdown_cumulative_tsn_ack",
                "-e",
                "sctp.cause_information",
                "-Y",
                "frame.number == 1 || frame.number == 2 || frame.number == 5 || frame.number == 6 "
                "|| frame.number == 10 || frame.number == 14 || frame.number == 15"},
               &status);
  ASSERT_EQ(status, 0) << values;
  // The whole output is compared, so a field that turns up in a packet where none is expected also
  // fails. TSN 4294967294 is 0xFFFFFFFE, and the long hex value is the 18 characters of the ABORT
  // reason.
  EXPECT_EQ(values,
            "1|0x00000000|0x11223344|||||||\n"
            "2|0x11223344||0x55667788||||||\n"
            "5|0x55667788|||5000,5001|||||\n"
            "6|0x11223344||||1000|3,8|4,8||\n"
            "10|0x11223344|||||||1000|\n"
            "14|0x11223344||||||||53687574646f776e2074696d6564206f7574\n"
            "15|0x5eed5eed||||4294967294|3,8|4,8||\n");
}

}  // namespace
