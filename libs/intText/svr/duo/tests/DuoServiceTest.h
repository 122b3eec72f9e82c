#pragma once

// A stand-in for Duo's Auth API on loopback: python3's http.server under its
// ssl module, with a root and a localhost leaf made by openssl. It checks
// every request the way Duo does (Basic authorisation with the integration
// key and the HMAC-SHA1 of date, method, host, path and the re-encoded,
// sorted parameters under the secret key) and answers a wrong signature as
// Duo does, with 401 and code 40103. Otherwise it answers each path from a
// JSON file the test rewrites between steps, and logs each request.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace duotest {

const char kIntegrationKey[] = "DIWJ8X6AEYOR5OMC6TQ1";
const char kSecretKey[] = "Zh5eGmUq9zpfQnyUIu5OL9iWoMMv5ZNmk3zLJ4Ep";

const char kServer[] = R"PY(
import base64, hashlib, hmac, http.server, json, socketserver, ssl, sys, time, urllib.parse
cert, key, ikey, skey, answers_path, log_path = sys.argv[1:7]
log = open(log_path, 'a')

def enc(s):
    return urllib.parse.quote(s, safe='~')

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        body = self.rfile.read(n).decode('ascii', 'replace')
        with open(answers_path) as f:
            answers = json.load(f)
        host = 'localhost:%d' % self.server.server_address[1]
        date = self.headers.get('Date', '')
        why = []
        try:
            pairs = urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True,
                                           errors='strict')
        except Exception as e:
            pairs = []
            why.append('body: %s' % e)
        params = dict(pairs)
        rebuilt = '&'.join(enc(k) + '=' + enc(v) for k, v in sorted(pairs))
        if rebuilt != body:
            why.append('body not canonical: %r, expected %r' % (body, rebuilt))
        canon = '\n'.join([date, self.command, host, self.path, rebuilt])
        sig = hmac.new(skey.encode(), canon.encode(), hashlib.sha1).hexdigest()
        auth = 'Basic ' + base64.b64encode((ikey + ':' + sig).encode()).decode()
        if self.headers.get('Authorization', '') != auth:
            why.append('signature')
        if self.headers.get('Content-Type', '') != 'application/x-www-form-urlencoded':
            why.append('content type %r' % self.headers.get('Content-Type'))
        if 'date' in answers and date != answers['date']:
            why.append('date %r, expected %r' % (date, answers['date']))
        if self.headers.get('Host', '') != host:
            why.append('host %r' % self.headers.get('Host'))
        log.write(json.dumps({'path': self.path, 'params': params, 'date': date,
                              'why': why}) + '\n')
        log.flush()
        if why:
            status, ctype, text = 401, 'application/json', json.dumps(
                {'stat': 'FAIL', 'code': 40103,
                 'message': 'Invalid signature in request credentials'})
        else:
            a = answers.get(self.path, {'status': 404, 'body': ''})
            if a.get('hang'):
                time.sleep(600)
            if a.get('endless'):
                # A chunked body that never ends, as fast as the client takes it.
                self.send_response(200)
                self.send_header('Content-Type', 'application/json')
                self.send_header('Transfer-Encoding', 'chunked')
                self.end_headers()
                chunk = b'4000\r\n' + b' ' * 0x4000 + b'\r\n'
                try:
                    while True:
                        self.wfile.write(chunk)
                except Exception:
                    pass
                self.close_connection = True
                return
            status = a['status']
            ctype = a.get('type', 'application/json')
            text = a['body'] if isinstance(a['body'], str) else json.dumps(a['body'])
        data = text.encode()
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *a):
        pass

class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

srv = S(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
print(srv.server_address[1], flush=True)
srv.serve_forever()
)PY";

inline bool sh(const std::string& cmd) {
  return system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes a root, and a leaf for localhost signed by it, under prefix in dir.
inline bool makeCertificates(const std::string& d, const std::string& prefix) {
  writeFile(d + "/leaf.ext",
            "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost\n");
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  const std::string p = prefix;
  return sh("cd " + d + " && openssl req -x509 " + ec + " -keyout " + p + "ca.key -out " + p +
            "ca.crt -days 2 -subj /CN=" + p + "Root" +
            " -addext basicConstraints=critical,CA:true"
            " -addext keyUsage=critical,keyCertSign,cRLSign") &&
         sh("cd " + d + " && openssl req " + ec + " -keyout " + p + "leaf.key -out " + p +
            "leaf.csr -subj /CN=localhost") &&
         sh("cd " + d + " && openssl x509 -req -in " + p + "leaf.csr -CA " + p + "ca.crt -CAkey " +
            p + "ca.key -CAcreateserial -out " + p + "leaf.crt -days 2 -extfile leaf.ext");
}

class DuoService {
 public:
  // dir: scratch; the leaf comes from the root "duo" made there.
  explicit DuoService(const std::string& dir) : dir_(dir) {
    if (!makeCertificates(dir, "duo")) {
      why_ = "openssl could not make the certificates";
      return;
    }
    writeFile(dir + "/server.py", kServer);
    answer("{}");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], 1);
      execlp("python3", "python3", (dir + "/server.py").c_str(), (dir + "/duoleaf.crt").c_str(),
             (dir + "/duoleaf.key").c_str(), kIntegrationKey, kSecretKey,
             (dir + "/answers.json").c_str(), (dir + "/requests.jsonl").c_str(), nullptr);
      _exit(127);
    }
    close(fds[1]);
    pollfd p = {fds[0], POLLIN, 0};
    char buf[32] = {};
    if (poll(&p, 1, 10000) > 0 && read(fds[0], buf, sizeof(buf) - 1) > 0) port_ = atoi(buf);
    // Open while the server runs: a closed pipe would end it at its next
    // write.
    out_ = fds[0];
    if (port_ <= 0) why_ = "python3 did not start the server";
  }
  ~DuoService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  bool ok() const { return port_ > 0; }
  const std::string& whyNot() const { return why_; }
  int port() const { return port_; }
  std::string host() const { return "localhost:" + std::to_string(port_); }
  std::string rootPem() const { return readFile(dir_ + "/duoca.crt"); }

  // The answers by path, as JSON: {"/auth/v2/preauth": {"status": 200,
  // "body": {...}}, "date": "..."}.
  void answer(const std::string& json) { writeFile(dir_ + "/answers.json", json); }
  // One JSON object per request, in order.
  std::string requests() const { return readFile(dir_ + "/requests.jsonl"); }

 private:
  std::string dir_;
  std::string why_;
  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
};

}  // namespace duotest
