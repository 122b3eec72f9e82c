#pragma once

// What the cloud API tests and the benchmark share: a configuration
// package trusting the HTTPS stand-in's root, bootstrap servers that answer
// on the loop with a node list for every service, and a stand-in handler
// that answers from the route table without headers of its own (so that a
// route's Date is the only one), and the record of a joined server.

#include <memory>
#include <string>
#include <vector>

#include "hosted/BootstrapConfig.h"
#include "hosted/HostedBootstrapInfo.h"
#include "hosted/HostedConfig.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace capstest {

// A route's answer may be a list: the n-th request to it gets the n-th
// element, the last one repeating; or {"shared": name, "answers": list},
// whose count all routes of that name share.
inline constexpr const char* kRouteHandler = R"PY(
import json
import socket
counts = {}

def handle(req):
    # The head and the body go out in two writes: without this the second
    # waits for the client's delayed acknowledgement of the first.
    req.raw.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    table = req.routes()
    key = None
    for k in (req.method + ' ' + req.path, req.path, req.method + ' ' + req.url_path, req.url_path):
        if k in table:
            key = k
            break
    a = table.get(key) if key else {'status': 404, 'body': {}}
    counter = key
    if isinstance(a, dict) and 'shared' in a:
        counter, a = 'shared ' + a['shared'], a['answers']
    if isinstance(a, list):
        n = counts.get(counter, 0)
        counts[counter] = n + 1
        a = a[min(n, len(a) - 1)]
    body = a.get('body', {})
    if not isinstance(body, str):
        body = json.dumps(body)
    data = body.encode()
    r = req.raw
    r.send_response_only(a.get('status', 200))
    r.send_header('Content-Type', a.get('type', 'application/json'))
    for name, value in a.get('headers', []):
        r.send_header(name, value)
    r.send_header('Content-Length', str(len(data)))
    r.end_headers()
    r.wfile.write(data)
    return None
)PY";

// The package's bytes: the stand-in root and a built-in bootstrap document
// listing bootstrapServers.
std::vector<unsigned char> package(const std::string& rootPem, int bootstrapServers = 8);

plat::SharedPtr<hosted::HostedConfig> makeConfig(const std::vector<unsigned char>& package);

// Every attempt answers from the loop with a fresh configuration whose
// service parameters list nodes (";"-separated).
class BootstrapServers : public hosted::BootstrapAttemptSource {
 public:
  std::string nodes;
  int attempts = 0;
  std::unique_ptr<Attempt> begin(const char* uri, hosted::HostedBootstrapInfo* info) override;
};

// The bootstrap walk registers its attempt budget; until it is in the
// program the tests register it.
void ensureBootstrapParams();

// The record of server srv-1 ("host-a") joined to team-1 ("Team One"),
// with server secret "server-secret", principal password
// "principal-password" and its renewal in 2999; principal null: none.
hostedremoteaccess::SCredentialsData joinedRecord(const char* principal = "principal-1");

}  // namespace capstest
