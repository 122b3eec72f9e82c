# An HTTPS stand-in for a remote service, for the tests: python3's
# http.server under its ssl module, one thread per connection. Started by
# HttpsStandIn with the path of a JSON settings file; prints its port when it
# listens.
#
# Each request is recorded before it is answered (so that a test sees a
# request whose answer is delayed) in two files: "requests.hex", one line of
# hexadecimal fields per request for the C++ side, and "journal.jsonl", one
# JSON object per request, with what the handler added to req.note, written
# once the answer is known.
#
# The answer comes from the handler module when one is given: its
# handle(req) returns (status, content type, body[, [(name, value), ...]])
# with the body as bytes or text, or None when it wrote the answer itself
# through req.raw. Without a module, the route table answers (see
# route_answer).

import binascii, http.server, importlib.util, json, socket, socketserver, ssl, sys, threading
import time, traceback

settings = json.load(open(sys.argv[1]))
for p in settings.get('pythonPath', []):
    sys.path.insert(0, p)
record_lock = threading.Lock()


def hexed(data):
    if isinstance(data, str):
        data = data.encode('utf-8', 'surrogateescape')
    return binascii.hexlify(data).decode() or '-'


class Request:
    def __init__(self, raw, body):
        self.raw = raw
        self.method = raw.command
        self.path = raw.path
        self.url_path, _, self.query = raw.path.partition('?')
        self.headers = raw.headers
        self.body = body
        self.client = client_subject(raw.connection)
        self.server = raw.server
        self.note = {}

    def routes(self):
        return self.server.routes()

    def state(self):
        return self.server.state()


def client_subject(conn):
    try:
        cert = conn.getpeercert()
    except Exception:
        cert = None
    if not cert:
        return ''
    short = {'commonName': 'CN', 'organizationName': 'O', 'organizationalUnitName': 'OU',
             'countryName': 'C'}
    return ','.join('%s=%s' % (short.get(k, k), v) for rdn in cert.get('subject', ())
                    for k, v in rdn)


def route_answer(req):
    # The table maps "METHOD /path?query", "METHOD /path", "/path?query" or
    # "/path" (tried in that order) to {"status": 200, "type": "...", "body":
    # text or JSON value, "bodyHex": "...", "headers": [[name, value]],
    # "delay": seconds, "hang": true}; anything else is a 404.
    table = req.routes()
    for key in (req.method + ' ' + req.path, req.method + ' ' + req.url_path, req.path,
                req.url_path):
        if key in table:
            a = table[key]
            break
    else:
        return 404, 'text/plain', b''
    if a.get('hang'):
        time.sleep(600)
    if a.get('delay'):
        time.sleep(float(a['delay']))
    if 'bodyHex' in a:
        body = binascii.unhexlify(a['bodyHex'])
    else:
        b = a.get('body', '')
        body = b if isinstance(b, str) else json.dumps(b)
    return a.get('status', 200), a.get('type', 'application/json'), body, a.get('headers', [])


handle = route_answer
if settings.get('handler'):
    spec = importlib.util.spec_from_file_location('standin_handler', settings['handler'])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    handle = module.handle


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def serve(self):
        n = int(self.headers.get('Content-Length', '0') or '0')
        body = self.rfile.read(n) if n > 0 else b''
        req = Request(self, body)
        fields = [self.command, self.path, body, req.client]
        for name, value in self.headers.items():
            fields += [name, value]
        with record_lock:
            with open(settings['record'], 'a') as f:
                f.write(' '.join(hexed(x) for x in fields) + '\n')
        try:
            answer = handle(req)
        except Exception as e:
            # The test reads the trace in the stand-in's error output.
            traceback.print_exc()
            answer = 500, 'text/plain', 'stand-in handler failed: %r' % e
        entry = {'method': self.command, 'path': self.path,
                 'headers': list(self.headers.items()), 'body': body.decode('latin-1'),
                 'client': req.client}
        entry.update(req.note)
        with record_lock:
            with open(settings['journal'], 'a') as f:
                f.write(json.dumps(entry) + '\n')
        if answer is None:
            return
        status, ctype, data = answer[0], answer[1], answer[2]
        extra = answer[3] if len(answer) > 3 else []
        if isinstance(data, str):
            data = data.encode()
        self.send_response(status)
        if ctype:
            self.send_header('Content-Type', ctype)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(data)))
        # Head and body in one write: one TLS record, no segment held back.
        self._headers_buffer.append(b'\r\n')
        if self.command != 'HEAD':
            self._headers_buffer.append(data)
        self.flush_headers()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = serve

    def log_message(self, *a):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def routes(self):
        try:
            with open(settings['routes']) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def state(self):
        try:
            with open(settings['state']) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def handle_error(self, request, client_address):
        # A client that went away or refused the handshake is the tests'
        # business, not an error of the stand-in.
        pass


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(settings['cert'], settings['key'])
mode = settings.get('clientCert', 'none')
if mode != 'none':
    ctx.load_verify_locations(settings['clientCa'])
    ctx.verify_mode = ssl.CERT_REQUIRED if mode == 'required' else ssl.CERT_OPTIONAL
address = settings.get('address', '127.0.0.1')
if ':' in address:
    Server.address_family = socket.AF_INET6
srv = Server((address, settings.get('port', 0)), Handler, bind_and_activate=False)
srv.allow_reuse_address = True
srv.server_bind()
srv.server_activate()
# The handshake runs in the connection's thread, so a client that never
# finishes one holds up no other.
srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)


_setup = Handler.setup


def setup(self):
    # Without it a handler that writes an answer in pieces (req.raw) waits
    # on the client's delayed acknowledgement for every piece after the first.
    self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        self.request.do_handshake()
    except (ssl.SSLError, OSError):
        self.request.close()
        raise
    _setup(self)


Handler.setup = setup
print(srv.server_address[1], flush=True)
srv.serve_forever()
