# The hosted services as the tests stand them in: Discovery and the audit
# endpoints, answering from the state the test writes, checking each request
# the way the service would and noting what it saw (req.note) for the
# test to read from the journal. Bodies go through the independent BED
# codec, never through the code under test.
#
# State: {"services": {path prefix: {service name: answer}}, "audit": {path
# prefix: [status, ...]}}. An answer is {"statuses": [...], "uris": [...],
# "extra": {key: text}, "type": content type}; the n-th request for it takes
# the n-th status and URI (the last ones once they run out). A name the
# prefix does not list gets 204. "bed": {key: tagged} adds values of any
# kind, tagged as JSON lists: ["i", n], ["s", text], ["o", hex bytes],
# ["m", [[key, tagged], ...]]. "held": true holds the request (recorded)
# until the test writes the answer again without it; the answer is then
# read anew.
#
# TURN reservations: {"turn": {path prefix: {"statuses": [...], "reply":
# tagged map}}}; the body's keys and values are noted.

import threading
import time

import bedcodec

BED = 'application/vnd.kovalt.bed'
lock = threading.Lock()
counts = {}


def nth(items, n):
    return items[min(n, len(items) - 1)]


def count(key):
    with lock:
        n = counts.get(key, 0)
        counts[key] = n + 1
        return n


def untag(v):
    if v[0] == 'o':
        return ('o', bytes.fromhex(v[1]))
    if v[0] == 'm':
        return ('m', [(k, untag(e)) for k, e in v[1]])
    return (v[0], v[1])


def plain(v):
    if v[0] == 'm':
        return [[k, plain(e)] for k, e in v[1]]
    if v[0] == 'o':
        return v[1].hex()
    return v[1]


def strings_of(seq):
    if seq[0] != 'q' or any(e[0] != 's' for e in seq[1]):
        raise ValueError('not a sequence of strings')
    return [e[1] for e in seq[1]]


def wait_release(req, prefix, name, answer):
    # Twenty seconds of real time at most, then a 503 the test sees.
    end = time.monotonic() + 20
    while answer is not None and answer.get('held'):
        if time.monotonic() >= end:
            req.note['held'] = 'never released'
            return {'statuses': [503]}
        time.sleep(0.005)
        answer = req.state().get('services', {}).get(prefix, {}).get(name)
    return answer


def discovery(req, prefix, name, answers):
    req.note['service'] = name
    if req.method == 'PUT':
        try:
            body = bedcodec.Decoder(req.body).value()
            if body[0] != 'm' or [k for k, _ in body[1]] != ['dsy/exclude-service-uris']:
                raise ValueError('keys %r' % ([k for k, _ in body[1]],))
            req.note['exclude'] = strings_of(body[1][0][1])
        except Exception as e:
            req.note['refused'] = str(e)
            return 400, 'text/plain', 'bad exclusion body'
    elif req.method != 'GET' or req.body:
        req.note['refused'] = 'method or body'
        return 400, 'text/plain', 'GET without body or PUT'
    answer = wait_release(req, prefix, name, answers.get(name))
    if answer is None:
        return 204, None, b''
    n = count(prefix + ' ' + name)
    status = nth(answer.get('statuses', [200]), n)
    if status != 200:
        return status, 'text/plain', b''
    entries = [('dsy/service-uri', ('s', nth(answer['uris'], n)))]
    for k, v in answer.get('extra', {}).items():
        entries.append((k, ('s', v)))
    for k, v in answer.get('bed', {}).items():
        entries.append((k, untag(v)))
    return 200, answer.get('type', BED), bedcodec.encode(('m', entries))


def audit(req, prefix, statuses):
    req.note['destinations'] = req.headers.get('audit-destinations')
    req.note['connection'] = req.headers.get('Connection')
    try:
        if req.method != 'PUT':
            raise ValueError('method ' + req.method)
        if req.headers.get('Content-Type') != BED:
            raise ValueError('content type')
        body = bedcodec.Decoder(req.body).value()
        if body[0] != 'm' or [k for k, _ in body[1]] != ['any/parameters']:
            raise ValueError('keys')
        params = []
        for m in body[1][0][1][1]:
            if m[0] != 'm' or [k for k, _ in m[1]] != ['any/name', 'any/value']:
                raise ValueError('parameter')
            params.append([m[1][0][1][1], m[1][1][1][1]])
        req.note['parameters'] = params
    except Exception as e:
        req.note['refused'] = str(e)
        return 400, 'text/plain', 'bad audit request'
    return nth(statuses, count('audit ' + prefix)), BED, b''


def turn(req, prefix, answer):
    try:
        if req.method != 'POST':
            raise ValueError('method ' + req.method)
        if req.headers.get('Content-Type') != BED:
            raise ValueError('content type')
        body = bedcodec.Decoder(req.body).value()
        if body[0] != 'm':
            raise ValueError('not a map')
        req.note['reservation'] = plain(body)
    except Exception as e:
        req.note['refused'] = str(e)
        return 400, 'text/plain', 'bad reservation'
    status = nth(answer.get('statuses', [200]), count('turn ' + prefix))
    if status != 200:
        return status, 'text/plain', b''
    return 200, BED, bedcodec.encode(untag(answer['reply']))


def handle(req):
    st = req.state()
    path = req.url_path
    for prefix, answers in st.get('services', {}).items():
        base = prefix + '/1.6/service/'
        if path.startswith(base):
            return discovery(req, prefix, path[len(base):], answers)
    for prefix, statuses in st.get('audit', {}).items():
        if path == prefix + '/1.6/audit':
            return audit(req, prefix, statuses)
    for prefix, answer in st.get('turn', {}).items():
        if path == prefix + '/1.6/turn':
            return turn(req, prefix, answer)
    req.note['refused'] = 'no such path'
    return 404, 'text/plain', b''
