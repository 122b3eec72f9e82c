// A stand-in for the print service's "zel" back-end, which the tests
// install in their cupsd's ServerBin (mode 0700, owned by root: cupsd runs
// it as root). For a job on a queue of device URI
// "zel:/<format>/<uid>@<tag>" it writes the job's data file and ini file
// into the queue's job folder "<runtime dir of uid>/print.<tag>.jobs",
// hands them to the folder's owner and names the ini file on the queue's
// notification socket "<runtime dir>/print.<tag>": a 32-bit big-endian
// length, then the path. The runtime folder's form, with "%U" for the uid,
// is the first line of the file "<this program>.conf".

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const std::string& what) {
  fprintf(stderr, "ERROR: zel back-end: %s (%s)\n", what.c_str(), strerror(errno));
  return 1;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

std::string readConf() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = 0;
  FILE* f = fopen((std::string(exe) + ".conf").c_str(), "r");
  if (!f) return {};
  char line[4096] = {0};
  if (!fgets(line, sizeof line, f)) line[0] = 0;
  fclose(f);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    printf("direct zel \"Unknown\" \"Zel virtual printer\"\n");
    return 0;
  }
  if (argc < 6 || argc > 7) {
    fprintf(stderr, "Usage: zel job-id user title copies options [file]\n");
    return 1;
  }
  const char* uriEnv = getenv("DEVICE_URI");
  const char* printer = getenv("PRINTER");
  const std::string uri = uriEnv ? uriEnv : "";
  if (uri.rfind("zel:/", 0) != 0 || !printer) return fail("no zel device URI");
  const std::string rest = uri.substr(5);
  const size_t slash = rest.find('/');
  const size_t at = rest.find('@');
  if (slash == std::string::npos || at == std::string::npos || at < slash)
    return fail("bad device URI " + uri);
  const std::string format = rest.substr(0, slash);
  const std::string uidText = rest.substr(slash + 1, at - slash - 1);
  std::string tag = rest.substr(at + 1);
  if (tag.find('/') != std::string::npos) tag.erase(tag.find('/'));
  const uid_t uid = uid_t(strtoul(uidText.c_str(), nullptr, 10));
  std::string dir = readConf();
  if (dir.empty()) return fail("no runtime folder form");
  const size_t u = dir.find("%U");
  if (u != std::string::npos) dir.replace(u, 2, uidText);

  const std::string jobDir = dir + "/print." + tag + ".jobs";
  const int dirFd = open(jobDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (dirFd < 0 || fstat(dirFd, &st) != 0 || st.st_uid != uid) return fail("job folder " + jobDir);
  const std::string ext = format == "PDF" ? "pdf" : format == "PS" ? "ps" : "ras";
  const std::string id = argv[1];
  const std::string dataName = "job" + id + "." + ext;
  const std::string iniName = "job" + id + ".ini";

  const int in = argc == 7 ? open(argv[6], O_RDONLY | O_CLOEXEC) : 0;
  if (in < 0) return fail("open input");
  const int data =
      openat(dirFd, dataName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (data < 0) return fail("create " + dataName);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read input");
    if (n == 0) break;
    if (!writeAll(data, buf, size_t(n))) return fail("write " + dataName);
  }
  if (fchown(data, uid, st.st_gid) != 0 || close(data) != 0) return fail("finish " + dataName);

  const std::string ini = std::string("[Device]\nDeviceName=") + printer +
                          "\n[Document]\nName=" + argv[3] + "\nCopies=" + argv[4] + "\n[" + format +
                          "]\nFile0=" + jobDir + "/" + dataName + "\n";
  const int iniFd =
      openat(dirFd, iniName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (iniFd < 0 || !writeAll(iniFd, ini.data(), ini.size()) || fchown(iniFd, uid, st.st_gid) != 0 ||
      close(iniFd) != 0)
    return fail("write " + iniName);

  const std::string path = jobDir + "/" + iniName;
  const std::string sockPath = dir + "/print." + tag;
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (sockPath.size() >= sizeof a.sun_path) return fail("socket path too long");
  memcpy(a.sun_path, sockPath.c_str(), sockPath.size());
  if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return fail("connect " + sockPath);
  const uint32_t len = uint32_t(path.size());
  const unsigned char head[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8),
                                 uint8_t(len)};
  if (!writeAll(s, reinterpret_cast<const char*>(head), 4) || !writeAll(s, path.data(), len))
    return fail("notify");
  // The server closes once it has read the notification.
  while (read(s, buf, sizeof buf) > 0) {
  }
  close(s);
  fprintf(stderr, "INFO: zel back-end: job %s named on %s\n", id.c_str(), sockPath.c_str());
  return 0;
}
