#include "HttpsStandIn.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace ssltest {

namespace {

// Every certificate the stand-ins use but their leaves: three roots, and a
// client certificate from the client root and one of the same subject from
// the stranger root.
const char kMakePki[] = R"(set -e
ec='-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes'
for r in root:'Zel Test Service Root' stranger:'Zel Stranger Root' clientroot:'Zel Test Client Root'; do
  openssl req -x509 $ec -keyout "${r%%:*}.key" -out "${r%%:*}.pem" -days 30 -subj "/CN=${r#*:}" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
done
printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n' > client.ext
openssl req $ec -keyout client.key -out client.csr -subj '/O=zel/CN=Zel Test Client'
openssl x509 -req -in client.csr -CA clientroot.pem -CAkey clientroot.key -set_serial 3 -out client.pem -days 30 -extfile client.ext
openssl req $ec -keyout strangerclient.key -out strangerclient.csr -subj '/O=zel/CN=Zel Test Client'
openssl x509 -req -in strangerclient.csr -CA stranger.pem -CAkey stranger.key -set_serial 4 -out strangerclient.pem -days 30 -extfile client.ext
)";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a shell script in dir; its output goes to dir/log.txt.
bool runIn(const std::string& dir, const std::string& script, std::string& why) {
  writeFile(dir + "/run.sh", script);
  std::string cmd = "cd '" + dir + "' && sh run.sh >log.txt 2>&1";
  if (system(cmd.c_str()) == 0) return true;
  why = "openssl failed: " + readFile(dir + "/log.txt");
  return false;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void removeTree(const std::string& dir) {
  if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeTempDir(const char* prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(templ.data())) return "";
  return templ;
}

bool haveTool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// A JSON string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string unhex(const std::string& field) {
  if (field == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < field.size(); i += 2)
    out += char(strtol(field.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

class Pki {
 public:
  static Pki& instance() {
    static Pki pki;
    return pki;
  }
  ~Pki() { removeTree(dir_); }

  bool ok(std::string& why) const {
    if (!ok_) why = why_;
    return ok_;
  }
  const std::string& dir() const { return dir_; }
  std::string file(const char* name) const { return dir_ + "/" + name; }

 private:
  Pki() {
    if (!haveTool("openssl")) {
      why_ = "openssl is not installed";
      return;
    }
    dir_ = makeTempDir("zel-https-pki");
    if (dir_.empty()) {
      why_ = "no temporary folder";
      return;
    }
    ok_ = runIn(dir_, kMakePki, why_);
  }

  std::string dir_;
  std::string why_;
  bool ok_ = false;
};

std::atomic<int> gSerial{100};

}  // namespace

const std::string* HttpsStandIn::Request::header(const char* name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name) == 0) return &v;
  return nullptr;
}

std::unique_ptr<HttpsStandIn> HttpsStandIn::start(std::string& why) {
  return start(Options(), why);
}

std::unique_ptr<HttpsStandIn> HttpsStandIn::start(const Options& options, std::string& why) {
  std::unique_ptr<HttpsStandIn> s(new HttpsStandIn);
  if (!s->launch(options, why)) return nullptr;
  return s;
}

bool HttpsStandIn::launch(const Options& o, std::string& why) {
  Pki& pki = Pki::instance();
  if (!pki.ok(why)) return false;
  if (!haveTool("python3")) {
    why = "python3 is not installed";
    return false;
  }
  dir_ = makeTempDir("zel-https-standin");
  if (dir_.empty()) {
    why = "no temporary folder";
    return false;
  }
  firstName_ = o.names.empty() ? o.address : o.names.front();

  std::string san = "IP:" + o.address;
  for (const std::string& n : o.names)
    san += ",DNS:" + n;
  const char* issuer = o.untrustedCert ? "stranger" : "root";
  writeFile(dir_ + "/leaf.ext",
            "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=" + san + "\n");
  std::string script =
      "set -e\nopenssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key"
      " -out leaf.csr -subj '/CN=" + firstName_ + "'\n"
      "openssl x509 -req -in leaf.csr -CA '" + pki.file(issuer) + ".pem' -CAkey '" +
      pki.file(issuer) + ".key' -set_serial " +
      std::to_string(int(getpid()) * 1000 + gSerial++) +
      " -out leaf.pem -days 30 -extfile leaf.ext\n";
  if (!runIn(dir_, script, why)) return false;

  if (!o.handler.empty()) writeFile(dir_ + "/handler.py", o.handler);
  setRoutes(o.routes);
  setState("{}");
  writeFile(dir_ + "/requests.hex", "");
  writeFile(dir_ + "/journal.jsonl", "");
  std::string paths;
  for (const std::string& p : o.pythonPath)
    paths += (paths.empty() ? "" : ", ") + quoted(p);
  const char* modes[] = {"none", "optional", "required"};
  writeFile(dir_ + "/settings.json",
            "{\"cert\": " + quoted(dir_ + "/leaf.pem") + ", \"key\": " + quoted(dir_ + "/leaf.key") +
                ", \"clientCa\": " + quoted(pki.file("clientroot.pem")) +
                ", \"clientCert\": " + quoted(modes[o.clientCert]) +
                ", \"address\": " + quoted(o.address) + ", \"port\": " + std::to_string(o.port) +
                ", \"handler\": " + (o.handler.empty() ? "null" : quoted(dir_ + "/handler.py")) +
                ", \"pythonPath\": [" + paths + "], \"routes\": " +
                quoted(dir_ + "/routes.json") + ", \"state\": " + quoted(dir_ + "/state.json") +
                ", \"record\": " + quoted(dir_ + "/requests.hex") +
                ", \"journal\": " + quoted(dir_ + "/journal.jsonl") + "}\n");

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    why = "no pipe";
    return false;
  }
  const std::string settings = dir_ + "/settings.json";
  const std::string errors = dir_ + "/stderr.txt";
  pid_ = fork();
  if (pid_ == 0) {
    // Ends with the test, also when the test dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(fds[1], 1);
    dup2(err, 2);
    execlp("python3", "python3", "-u", ZEL_HTTPS_STANDIN_SCRIPT, settings.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  out_ = fds[0];
  if (pid_ < 0) {
    why = "fork failed";
    return false;
  }
  // The port, once it listens; a busy machine may take a while to start
  // python.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, size_t(n));
  }
  port_ = atoi(line.c_str());
  if (port_ <= 0) {
    why = "python3 did not start the HTTPS stand-in: " + readFile(errors);
    return false;
  }
  // out_ stays open while the server runs: a closed pipe would end it at
  // its next write.
  return true;
}

HttpsStandIn::~HttpsStandIn() {
  if (pid_ > 0) {
    if (paused_) kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  removeTree(dir_);
}

std::string HttpsStandIn::host() const {
  return firstName_ + ":" + std::to_string(port_);
}

std::string HttpsStandIn::url(const std::string& path) const {
  return "https://" + host() + path;
}

void HttpsStandIn::setRoutes(const std::string& json) const {
  // Written aside and renamed, so that a request never reads half a table.
  writeFile(dir_ + "/routes.json.new", json);
  rename((dir_ + "/routes.json.new").c_str(), (dir_ + "/routes.json").c_str());
}

void HttpsStandIn::setState(const std::string& json) const {
  writeFile(dir_ + "/state.json.new", json);
  rename((dir_ + "/state.json.new").c_str(), (dir_ + "/state.json").c_str());
}

std::vector<HttpsStandIn::Request> HttpsStandIn::requests() const {
  std::vector<Request> out;
  std::istringstream lines(readFile(dir_ + "/requests.hex"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string field;
    while (fields >> field)
      f.push_back(unhex(field));
    if (f.size() < 4) continue;
    Request r{f[0], f[1], f[2], f[3], {}};
    for (size_t i = 4; i + 1 < f.size(); i += 2)
      r.headers.emplace_back(f[i], f[i + 1]);
    out.push_back(std::move(r));
  }
  return out;
}

std::string HttpsStandIn::journal() const {
  return readFile(journalPath());
}

bool HttpsStandIn::waitForRequests(size_t n, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (requests().size() < n) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void HttpsStandIn::pause() {
  if (pid_ > 0 && !paused_ && kill(pid_, SIGSTOP) == 0) paused_ = true;
}

void HttpsStandIn::resume() {
  if (pid_ > 0 && paused_ && kill(pid_, SIGCONT) == 0) paused_ = false;
}

std::string HttpsStandIn::leafPem() const {
  return readFile(dir_ + "/leaf.pem");
}

std::string HttpsStandIn::rootPem() {
  return readFile(rootFile());
}

std::string HttpsStandIn::rootFile() {
  return Pki::instance().file("root.pem");
}

std::string HttpsStandIn::strangerRootPem() {
  return readFile(Pki::instance().file("stranger.pem"));
}

std::string HttpsStandIn::clientRootPem() {
  return readFile(Pki::instance().file("clientroot.pem"));
}

std::string HttpsStandIn::clientCertPem() {
  return readFile(clientCertFile());
}

std::string HttpsStandIn::clientKeyPem() {
  return readFile(clientKeyFile());
}

std::string HttpsStandIn::clientCertFile() {
  return Pki::instance().file("client.pem");
}

std::string HttpsStandIn::clientKeyFile() {
  return Pki::instance().file("client.key");
}

std::string HttpsStandIn::strangerClientCertPem() {
  return readFile(Pki::instance().file("strangerclient.pem"));
}

std::string HttpsStandIn::strangerClientKeyPem() {
  return readFile(Pki::instance().file("strangerclient.key"));
}

}  // namespace ssltest
