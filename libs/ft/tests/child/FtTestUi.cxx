// A UI program's file window for the file-transfer tests, started as
//   zel_ft_testui <UI channel descriptor> <8-character token>
// It reads the UI channel until "FileTransferUi" says file transfer is
// available, listens on loopback and announces itself with "ftEndpoint",
// checks that the server's connection starts with the token, and then speaks
// the share protocol in plain frames: it offers the file named by
// ZEL_FTUI_OFFER, serves it within the byte limits it is granted, and
// fetches the first file of any share the server offers it into the folder
// ZEL_FTUI_SAVE. What happens goes to the file ZEL_FTUI_RECORD, one line
// each. Everything is written from the protocols with blocking sockets, so
// that it shares no code with the server. It ends when the connection closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void record(const std::string& line) {
  const char* path = getenv("ZEL_FTUI_RECORD");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

[[noreturn]] void fail(const std::string& why) {
  record("fail " + why);
  exit(1);
}

std::string readExact(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) fail("timed out");
    char buf[65536];
    const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) {
      record("closed");
      exit(0);
    }
    out.append(buf, size_t(got));
  }
  return out;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("write");
    done += size_t(n);
  }
}

// Messages of 16-bit framed pieces, the top bit marking the last.
std::string readMessage(int fd) {
  std::string out;
  for (;;) {
    const std::string h = readExact(fd, 2);
    const unsigned v = unsigned(uint8_t(h[0])) << 8 | uint8_t(h[1]);
    out += readExact(fd, v & 0x7fff);
    if (v & 0x8000) return out;
  }
}

void writeMessage(int fd, const std::string& msg) {
  std::string out;
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(msg.size() - at, 32766);
    const unsigned v = unsigned(n) | (at + n == msg.size() ? 0x8000u : 0u);
    out.push_back(char(v >> 8));
    out.push_back(char(v));
    out.append(msg, at, n);
    at += n;
  } while (at < msg.size());
  writeAll(fd, out);
}

struct Out {
  std::string s;
  Out& u8(unsigned v) {
    s.push_back(char(v));
    return *this;
  }
  Out& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Out& u32(uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
  Out& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  Out& raw(const std::string& b) {
    s += b;
    return *this;
  }
  Out& str32(const std::string& b) { return u32(uint32_t(b.size())).raw(b); }
};

struct In {
  explicit In(const std::string& b) : s(b) {}
  const std::string& s;
  size_t at = 0;
  bool atEnd() const { return at >= s.size(); }
  std::string bytes(size_t n) {
    if (s.size() - at < n) fail("short PDU");
    std::string out = s.substr(at, n);
    at += n;
    return out;
  }
  unsigned u8() { return uint8_t(bytes(1)[0]); }
  unsigned u16() { return u8() << 8 | u8(); }
  uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
  uint64_t u64() { return uint64_t(u32()) << 32 | u32(); }
};

uint64_t fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(uint64_t v) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string readFile(const char* path) {
  std::string out;
  FILE* f = fopen(path, "rb");
  if (!f) fail(std::string("cannot open ") + path);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    out.append(buf, n);
  fclose(f);
  return out;
}

// Waits on the UI channel until file transfer is available.
void awaitAvailable(int ui) {
  for (;;) {
    const std::string m = readMessage(ui);
    In in(m);
    const std::string name = in.bytes(in.u8());
    if (name != "FileTransferUi") continue;
    const unsigned available = in.u8();
    const unsigned connected = in.u8();
    record("FileTransferUi " + std::to_string(available) + std::to_string(connected));
    if (available) return;
  }
}

constexpr uint32_t kOwnShare = 5;
constexpr uint32_t kFetchFile = 1;
constexpr uint64_t kWindow = 256 * 1024;

class Window {
 public:
  Window(int fd, std::string offered) : fd_(fd), offered_(std::move(offered)) {
    const char* path = getenv("ZEL_FTUI_OFFER");
    if (path) {
      content_ = readFile(path);
      const char* slash = strrchr(path, '/');
      name_ = slash ? slash + 1 : path;
    }
  }

  void run() {
    if (!name_.empty()) send(Out().u32(1).u32(kOwnShare).u8(0).u32(0));
    for (;;) {
      while (serving_ && pos_ < limit_ && pos_ < end_) {
        const uint64_t n = std::min<uint64_t>({16000, limit_ - pos_, end_ - pos_});
        send(Out().u32(6).u32(kOwnShare).u32(servedFile_).u16(unsigned(n)).raw(
            content_.substr(size_t(pos_), size_t(n))));
        pos_ += n;
      }
      if (serving_ && pos_ == end_) {
        send(Out().u32(6).u32(kOwnShare).u32(servedFile_).u16(0));
        record("served " + std::to_string(pos_ - start_));
        serving_ = false;
      }
      handle(readMessage(fd_));
    }
  }

 private:
  void send(const Out& o) { writeMessage(fd_, o.s); }

  void handle(const std::string& pdu) {
    In in(pdu);
    const uint32_t type = in.u32();
    switch (type) {
      case 1: {  // a share offered to the window
        const uint32_t id = in.u32();
        const unsigned code = in.u8();
        if (code != 0) {
          record("withdrawn " + std::to_string(id));
          return;
        }
        fetchShare_ = id;
        fetchName_.clear();
        send(Out().u32(2).u32(id).str32("").u32(0));
        return;
      }
      case 2: {  // the listing of the window's own share
        const uint32_t id = in.u32();
        if (id != kOwnShare) fail("ReqShare for share " + std::to_string(id));
        Out entry;
        entry.u32(3).u32(kOwnShare).u32(1).str32(name_).u64(content_.size()).u64(0).u64(0).u64(0);
        entry.u32(0).u32(0);
        send(entry);
        send(Out().u32(3).u32(kOwnShare).u32(0));
        return;
      }
      case 3: {  // the listing of a share offered to the window
        const uint32_t id = in.u32();
        const uint32_t n = in.u32();
        for (uint32_t i = 0; i < n; i++) {
          const std::string name = in.bytes(in.u32());
          const uint64_t size = in.u64();
          in.u64();
          in.u64();
          in.u64();
          const uint32_t flags = in.u32();
          const uint32_t attrs = in.u32();
          for (uint32_t a = 0; a < attrs; a++) {
            in.bytes(in.u8());
            const uint32_t len = in.u32();
            if (!(len & 0x80000000u)) in.bytes(len);
          }
          if (!(flags & 1) && fetchName_.empty()) {
            fetchName_ = name;
            fetchSize_ = size;
          }
        }
        if (n == 0 && id == fetchShare_ && !fetchName_.empty()) {
          received_.clear();
          granted_ = kWindow;
          send(Out().u32(4).str32(fetchName_).u32(id).u32(kFetchFile).u64(granted_).u64(0).u64(
              ~uint64_t(0)).u8(0));
        }
        return;
      }
      case 4: {  // a file of the window's own share
        const std::string name = in.bytes(in.u32());
        const uint32_t share = in.u32();
        const uint32_t file = in.u32();
        const uint64_t limit = in.u64();
        const uint64_t start = in.atEnd() ? 0 : in.u64();
        const uint64_t end = in.atEnd() ? ~uint64_t(0) : in.u64();
        const unsigned flags = in.atEnd() ? 0 : in.u8();
        record("requested " + name + " compress " + std::to_string(flags & 1));
        if (share != kOwnShare || name != name_) {
          send(Out().u32(7).u32(share).u32(file).str32("no such file"));
          return;
        }
        serving_ = true;
        servedFile_ = file;
        start_ = pos_ = std::min<uint64_t>(start, content_.size());
        end_ = std::min<uint64_t>(end, content_.size());
        limit_ = limit;
        return;
      }
      case 5: {
        in.u32();
        const uint32_t file = in.u32();
        if (serving_ && file == servedFile_) limit_ = in.u64();
        return;
      }
      case 6: {  // data of the file the window fetches
        const uint32_t share = in.u32();
        const uint32_t file = in.u32();
        const std::string data = in.bytes(in.u16());
        if (share != fetchShare_ || file != kFetchFile) fail("data of another file");
        if (data.empty()) {
          finishFetch();
          return;
        }
        received_ += data;
        if (received_.size() > granted_) fail("data beyond the limit");
        if (granted_ - received_.size() < kWindow / 2) {
          granted_ = received_.size() + kWindow;
          send(Out().u32(5).u32(share).u32(file).u64(granted_));
        }
        return;
      }
      case 7: {
        in.u32();
        in.u32();
        record("error " + in.bytes(in.u32()));
        return;
      }
      case 8:
        serving_ = false;
        record("aborted");
        return;
      default:
        return;
    }
  }

  void finishFetch() {
    const char* dir = getenv("ZEL_FTUI_SAVE");
    if (dir) {
      const std::string path = std::string(dir) + "/" + fetchName_;
      FILE* f = fopen(path.c_str(), "wb");
      if (!f) fail("cannot create " + path);
      fwrite(received_.data(), 1, received_.size(), f);
      fclose(f);
    }
    record("got " + fetchName_ + " " + std::to_string(received_.size()) + " " +
           hex(fnv(received_)) + (received_.size() == fetchSize_ ? "" : " size differs"));
    // The share is done with, as a file window does when it has its files.
    send(Out().u32(9).u32(fetchShare_));
  }

  int fd_;
  std::string offered_;
  std::string content_;
  std::string name_;
  bool serving_ = false;
  uint32_t servedFile_ = 0;
  uint64_t start_ = 0, pos_ = 0, end_ = 0, limit_ = 0;
  uint32_t fetchShare_ = 0;
  std::string fetchName_;
  uint64_t fetchSize_ = 0;
  std::string received_;
  uint64_t granted_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || strlen(argv[2]) != 8) fail("usage: zel_ft_testui <fd> <8-character token>");
  const int ui = atoi(argv[1]);
  const std::string token = argv[2];
  awaitAvailable(ui);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail("listen");
  const std::string endpoint = "127.0.0.1::" + std::to_string(ntohs(a.sin_port));
  Out msg;
  msg.u8(10).raw("ftEndpoint").u8(unsigned(endpoint.size())).raw(endpoint).raw(token);
  writeMessage(ui, msg.s);

  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 60000) != 1) fail("no connection");
  const int fd = accept(listener, nullptr, nullptr);
  if (fd < 0) fail("accept");
  close(listener);
  if (readExact(fd, 8) != token) fail("wrong token");
  record("token ok");
  Window(fd, token).run();
  return 0;
}
