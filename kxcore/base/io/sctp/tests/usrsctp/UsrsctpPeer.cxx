// An SCTP peer built on Debian's libusrsctp, for the datagram transport's
// tests: an independent, standard stack that speaks SCTP packets in UDP
// datagrams, as the transport does. usrsctp runs with its AF_CONN
// interface, so that this program owns the UDP socket and can drop a share
// of the datagrams each way.
//
// usage: zel_usrsctp_peer connect UDP_PORT LOSS BYTES [unordered] [CAPTURE]
//        zel_usrsctp_peer listen LOSS [CAPTURE]
//        zel_usrsctp_peer drain LOSS
//
// connect: reaches 127.0.0.1:UDP_PORT (SCTP port 9899), sends BYTES of the
// test pattern and expects them echoed; with "unordered" it sends one
// unordered message instead and expects the association to be aborted.
// listen: prints "port N" (its UDP port, SCTP port 9899), takes one
// association and echoes what it reads until the peer ends. CAPTURE, when
// given, receives the first packet this program sends (its INIT or INIT
// ACK). drain: listens as listen does, but ends its own side as soon as
// the first bytes arrive and reads on, checking the test pattern, until the
// peer ends: prints "ok read N". LOSS is a percentage dropped in each
// direction. Prints "ok ..." and
// exits 0, or "FAIL ..." and exits 1.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usrsctp.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kSctpPort = 9899;

int udp = -1;
int lossPercent = 0;
std::mutex randomLock;
unsigned randomState = 12345;
std::string capturePath;
std::atomic<bool> captured{false};
std::atomic<bool> stopping{false};

bool lose() {
  if (lossPercent <= 0) return false;
  std::lock_guard<std::mutex> hold(randomLock);
  return int(rand_r(&randomState) % 100) < lossPercent;
}

int output(void*, void* buffer, size_t length, uint8_t, uint8_t) {
  if (!capturePath.empty() && !captured.exchange(true)) {
    if (FILE* f = fopen(capturePath.c_str(), "wb")) {
      fwrite(buffer, 1, length, f);
      fclose(f);
    }
  }
  if (lose()) return 0;
  // A full socket buffer is a loss like any other.
  (void)send(udp, buffer, length, MSG_DONTWAIT);
  return 0;
}

void receiveLoop() {
  std::vector<uint8_t> buf(65536);
  while (!stopping) {
    const ssize_t n = recv(udp, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (lose()) continue;
    usrsctp_conninput(&udp, buf.data(), size_t(n), 0);
  }
}

uint8_t pattern(uint64_t i) {
  return uint8_t(i * 7 + (i >> 11));
}

int fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  printf("FAIL ");
  vprintf(format, args);
  printf("\n");
  va_end(args);
  fflush(stdout);
  _exit(1);
}

sockaddr_conn connAddress(uint16_t port) {
  sockaddr_conn a{};
  a.sconn_family = AF_CONN;
  a.sconn_port = htons(port);
  a.sconn_addr = &udp;
  return a;
}

void configure(struct socket* so) {
  // One stream each way, as the transport has.
  sctp_initmsg init{};
  init.sinit_num_ostreams = 1;
  init.sinit_max_instreams = 1;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
  // Loss recovery in test time rather than after whole seconds.
  sctp_rtoinfo rto{};
  rto.srto_initial = 300;
  rto.srto_min = 100;
  rto.srto_max = 2000;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_RTOINFO, &rto, sizeof rto);
  const int on = 1;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
  sctp_event event{};
  event.se_assoc_id = SCTP_ALL_ASSOC;
  event.se_on = 1;
  event.se_type = SCTP_ASSOC_CHANGE;
  usrsctp_setsockopt(so, IPPROTO_SCTP, SCTP_EVENT, &event, sizeof event);
}

// The error causes of an ABORT chunk, as "code:text" pieces.
std::string abortCauses(const uint8_t* chunk, size_t length) {
  std::string out;
  if (length < 4 || chunk[0] != 6) return out;
  const size_t chunkLength = std::min<size_t>(length, size_t(chunk[2] << 8 | chunk[3]));
  size_t off = 4;
  while (off + 4 <= chunkLength) {
    const int code = chunk[off] << 8 | chunk[off + 1];
    const size_t len = size_t(chunk[off + 2] << 8 | chunk[off + 3]);
    if (len < 4 || off + len > chunkLength) break;
    if (!out.empty()) out += ", ";
    out += std::to_string(code) + ":";
    for (size_t i = off + 4; i < off + len; i++)
      if (chunk[i] >= 0x20 && chunk[i] < 0x7F) out += char(chunk[i]);
    off += (len + 3) & ~size_t(3);
  }
  return out;
}

enum class Got { Data, Ended, Aborted };

// One read: data into *data, or how the association ended.
Got readOnce(struct socket* so, std::vector<uint8_t>* data, std::string* why) {
  std::vector<uint8_t> buf(65536);
  sctp_rcvinfo info{};
  socklen_t infoLength = sizeof info;
  unsigned infoType = 0;
  int flags = 0;
  sockaddr_conn from{};
  socklen_t fromLength = sizeof from;
  const ssize_t n = usrsctp_recvv(so, buf.data(), buf.size(), reinterpret_cast<sockaddr*>(&from),
                                  &fromLength, &info, &infoLength, &infoType, &flags);
  if (n < 0) {
    *why = std::string("recv: ") + strerror(errno);
    return errno == ECONNRESET ? Got::Aborted : Got::Ended;
  }
  if (n == 0) return Got::Ended;
  if (flags & MSG_NOTIFICATION) {
    const auto* note = reinterpret_cast<const sctp_notification*>(buf.data());
    if (note->sn_header.sn_type == SCTP_ASSOC_CHANGE) {
      const sctp_assoc_change& change = note->sn_assoc_change;
      if (change.sac_state == SCTP_COMM_LOST) {
        const size_t info =
            change.sac_length > sizeof change ? change.sac_length - sizeof change : 0;
        *why = abortCauses(change.sac_info, info);
        return Got::Aborted;
      }
      if (change.sac_state == SCTP_SHUTDOWN_COMP) return Got::Ended;
    }
    data->clear();
    return Got::Data;
  }
  data->assign(buf.begin(), buf.begin() + n);
  return Got::Data;
}

int connectMode(int udpPort, uint64_t bytes, bool unordered) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(udpPort));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return fail("connect udp: %s", strerror(errno));
  std::thread receiver(receiveLoop);
  receiver.detach();

  struct socket* so =
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!so) return fail("usrsctp_socket: %s", strerror(errno));
  configure(so);
  sockaddr_conn local = connAddress(5001);
  if (usrsctp_bind(so, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return fail("bind: %s", strerror(errno));
  sockaddr_conn remote = connAddress(kSctpPort);
  if (usrsctp_connect(so, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    return fail("connect: %s", strerror(errno));

  if (unordered) {
    sctp_sndinfo snd{};
    snd.snd_flags = SCTP_UNORDERED;
    const char message[] = "unordered hello";
    if (usrsctp_sendv(so, message, sizeof message - 1, nullptr, 0, &snd, sizeof snd,
                      SCTP_SENDV_SNDINFO, 0) < 0)
      return fail("send: %s", strerror(errno));
    std::vector<uint8_t> data;
    std::string why;
    for (;;) {
      const Got g = readOnce(so, &data, &why);
      if (g == Got::Aborted) {
        printf("ok aborted: %s\n", why.c_str());
        fflush(stdout);
        _exit(0);
      }
      if (g == Got::Ended) return fail("ended without ABORT (%s)", why.c_str());
      if (!data.empty()) return fail("unordered data was echoed");
    }
  }

  std::atomic<bool> sendFailed{false};
  std::thread sender([&] {
    std::vector<uint8_t> chunk(1000);
    sctp_sndinfo snd{};
    for (uint64_t sent = 0; sent < bytes;) {
      const size_t n = size_t(std::min<uint64_t>(chunk.size(), bytes - sent));
      for (size_t i = 0; i < n; i++)
        chunk[i] = pattern(sent + i);
      if (usrsctp_sendv(so, chunk.data(), n, nullptr, 0, &snd, sizeof snd, SCTP_SENDV_SNDINFO, 0) <
          0) {
        sendFailed = true;
        return;
      }
      sent += n;
    }
  });
  uint64_t got = 0;
  std::vector<uint8_t> data;
  std::string why;
  while (got < bytes) {
    const Got g = readOnce(so, &data, &why);
    if (g != Got::Data) {
      sender.join();
      return fail("ended after %llu of %llu bytes echoed (%s)", (unsigned long long)got,
                  (unsigned long long)bytes, why.c_str());
    }
    for (size_t i = 0; i < data.size(); i++)
      if (data[i] != pattern(got + i)) {
        sender.join();
        return fail("echo differs at byte %llu", (unsigned long long)(got + i));
      }
    got += data.size();
  }
  sender.join();
  if (sendFailed) return fail("send: %s", strerror(errno));
  // A graceful end: SHUTDOWN, and the peer's own end after it.
  usrsctp_shutdown(so, SHUT_WR);
  for (;;) {
    const Got g = readOnce(so, &data, &why);
    if (g == Got::Aborted) return fail("aborted at the end (%s)", why.c_str());
    if (g == Got::Ended) break;
  }
  printf("ok echoed %llu\n", (unsigned long long)got);
  fflush(stdout);
  _exit(0);
}

int listenMode(bool drain) {
  sockaddr_in here{};
  socklen_t hereLength = sizeof here;
  getsockname(udp, reinterpret_cast<sockaddr*>(&here), &hereLength);
  struct socket* ls =
      usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!ls) return fail("usrsctp_socket: %s", strerror(errno));
  configure(ls);
  sockaddr_conn local = connAddress(kSctpPort);
  if (usrsctp_bind(ls, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
    return fail("bind: %s", strerror(errno));
  if (usrsctp_listen(ls, 1) != 0) return fail("listen: %s", strerror(errno));

  // The first datagram names the peer; replies go back to it.
  std::vector<uint8_t> first(65536);
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  printf("port %d\n", ntohs(here.sin_port));
  fflush(stdout);
  const ssize_t n =
      recvfrom(udp, first.data(), first.size(), 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
  if (n < 0) return fail("recvfrom: %s", strerror(errno));
  if (connect(udp, reinterpret_cast<sockaddr*>(&peer), peerLength) != 0)
    return fail("connect udp: %s", strerror(errno));
  if (!lose()) usrsctp_conninput(&udp, first.data(), size_t(n), 0);
  std::thread receiver(receiveLoop);
  receiver.detach();

  struct socket* so = usrsctp_accept(ls, nullptr, nullptr);
  if (!so) return fail("accept: %s", strerror(errno));
  uint64_t echoed = 0;
  std::vector<uint8_t> data;
  std::string why;
  if (drain) {
    // SHUTDOWN goes at once (nothing of ours is outstanding); the peer's
    // data must still all arrive before its SHUTDOWN ACK.
    uint64_t got = 0;
    bool shut = false;
    for (;;) {
      const Got g = readOnce(so, &data, &why);
      if (g == Got::Aborted)
        return fail("aborted after %llu bytes read (%s)", (unsigned long long)got, why.c_str());
      if (g == Got::Ended) break;
      for (size_t i = 0; i < data.size(); i++)
        if (data[i] != pattern(got + i))
          return fail("data differs at byte %llu", (unsigned long long)(got + i));
      got += data.size();
      if (!shut && got > 0) {
        usrsctp_shutdown(so, SHUT_WR);
        shut = true;
      }
    }
    usrsctp_close(so);
    // As listen does: a SHUTDOWN ACK sent again after a lost SHUTDOWN
    // COMPLETE of ours finds usrsctp here to answer it, not a closed port,
    // which the other end's connected socket hears of as "Connection
    // refused".
    sleep(3);
    printf("ok read %llu\n", (unsigned long long)got);
    fflush(stdout);
    _exit(0);
  }
  for (;;) {
    const Got g = readOnce(so, &data, &why);
    if (g == Got::Aborted)
      return fail("aborted after %llu bytes (%s)", (unsigned long long)echoed, why.c_str());
    if (g == Got::Ended) break;
    for (size_t off = 0; off < data.size();) {
      sctp_sndinfo snd{};
      const ssize_t k = usrsctp_sendv(so, data.data() + off, data.size() - off, nullptr, 0, &snd,
                                      sizeof snd, SCTP_SENDV_SNDINFO, 0);
      if (k < 0) return fail("send: %s", strerror(errno));
      off += size_t(k);
    }
    echoed += data.size();
  }
  // The peer ended its side: end ours once everything went out.
  usrsctp_close(so);
  sleep(3);
  printf("ok echoed %llu\n", (unsigned long long)echoed);
  fflush(stdout);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3)
    return fail(
        "usage: %s connect UDP_PORT LOSS BYTES [unordered] [CAPTURE] | listen LOSS [CAPTURE] | "
        "drain LOSS",
        argv[0]);
  const std::string mode = argv[1];
  udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in here{};
  here.sin_family = AF_INET;
  here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(udp, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0)
    return fail("bind udp: %s", strerror(errno));
  const int big = 4 << 20;
  setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(udp, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);

  // UDP port 0: no encapsulation socket of usrsctp's own; every packet
  // goes through output() and conninput.
  usrsctp_init(0, output, nullptr);
  usrsctp_register_address(&udp);

  if (mode == "connect" && argc >= 5) {
    const bool unordered = argc >= 6 && std::string(argv[5]) == "unordered";
    lossPercent = atoi(argv[3]);
    const int captureArg = unordered ? 6 : 5;
    if (argc > captureArg) capturePath = argv[captureArg];
    return connectMode(atoi(argv[2]), strtoull(argv[4], nullptr, 10), unordered);
  }
  if (mode == "listen" || mode == "drain") {
    lossPercent = atoi(argv[2]);
    if (mode == "listen" && argc >= 4) capturePath = argv[3];
    return listenMode(mode == "drain");
  }
  return fail("unknown mode %s", mode.c_str());
}
