#pragma once

// A stand-in for Duo's Auth API on loopback: a handler of the HTTPS
// stand-in (python3's http.server under its ssl module, certificates made
// by openssl). It checks
// every request the way Duo does (Basic authorisation with the integration
// key and the HMAC-SHA1 of date, method, host, path and the re-encoded,
// sorted parameters under the secret key) and answers a wrong signature as
// Duo does, with 401 and code 40103. Otherwise it answers each path from a
// JSON file the test rewrites between steps, and logs each request.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "HttpsStandIn.h"

namespace duotest {

const char kIntegrationKey[] = "DIWJ8X6AEYOR5OMC6TQ1";
const char kSecretKey[] = "Zh5eGmUq9zpfQnyUIu5OL9iWoMMv5ZNmk3zLJ4Ep";

// The Duo checks as a handler of the HTTPS stand-in, below the lines that
// set IKEY and SKEY. The test's answers are the stand-in's state; each
// request goes to the log named in the state before it is answered.
const char kHandler[] = R"PY(
import base64, hashlib, hmac, json, time, urllib.parse

def enc(s):
    return urllib.parse.quote(s, safe='~')

def handle(req):
    self = req.raw
    if self.command != 'POST':
        return 404, 'text/plain', ''
    body = req.body.decode('ascii', 'replace')
    answers = req.state()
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
    sig = hmac.new(SKEY.encode(), canon.encode(), hashlib.sha1).hexdigest()
    auth = 'Basic ' + base64.b64encode((IKEY + ':' + sig).encode()).decode()
    if self.headers.get('Authorization', '') != auth:
        why.append('signature')
    if self.headers.get('Content-Type', '') != 'application/x-www-form-urlencoded':
        why.append('content type %r' % self.headers.get('Content-Type'))
    if 'date' in answers and date != answers['date']:
        why.append('date %r, expected %r' % (date, answers['date']))
    if self.headers.get('Host', '') != host:
        why.append('host %r' % self.headers.get('Host'))
    with open(answers['log'], 'a') as log:
        log.write(json.dumps({'path': self.path, 'params': params, 'date': date,
                              'why': why}) + '\n')
    if why:
        return 401, 'application/json', json.dumps(
            {'stat': 'FAIL', 'code': 40103,
             'message': 'Invalid signature in request credentials'})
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
        return None
    text = a['body'] if isinstance(a['body'], str) else json.dumps(a['body'])
    return a['status'], a.get('type', 'application/json'), text
)PY";

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DuoService {
 public:
  // dir: scratch for the request log.
  explicit DuoService(const std::string& dir) : dir_(dir) {
    ssltest::HttpsStandIn::Options o;
    o.handler = std::string("IKEY = '") + kIntegrationKey + "'\nSKEY = '" + kSecretKey + "'\n" +
                kHandler;
    server_ = ssltest::HttpsStandIn::start(o, why_);
    if (server_) answer("{}");
  }
  bool ok() const { return server_ != nullptr; }
  const std::string& whyNot() const { return why_; }
  int port() const { return server_->port(); }
  std::string host() const { return "localhost:" + std::to_string(port()); }
  std::string rootPem() const { return ssltest::HttpsStandIn::rootPem(); }

  // The answers by path, as JSON: {"/auth/v2/preauth": {"status": 200,
  // "body": {...}}, "date": "..."}.
  void answer(const std::string& json) {
    // The log's name joins the answers, which must be an object.
    std::string log = "\"log\": \"" + dir_ + "/requests.jsonl\"";
    size_t open = json.find('{');
    size_t rest = json.find_first_not_of(" \t\r\n", open + 1);
    bool empty = rest != std::string::npos && json[rest] == '}';
    server_->setState(json.substr(0, open + 1) + log + (empty ? "" : ", ") +
                      json.substr(open + 1));
  }
  // One JSON object per request, in order.
  std::string requests() const { return readFile(dir_ + "/requests.jsonl"); }

 private:
  std::string dir_;
  std::string why_;
  std::unique_ptr<ssltest::HttpsStandIn> server_;
};

}  // namespace duotest
