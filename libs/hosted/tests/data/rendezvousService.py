# The Rendezvous service as the tests stand it in, beside the Discovery
# stand-in of hostedServices. Each POST to "<prefix>/1.6/peer" is checked
# (entries, their order and kinds, each finished offer sent once) and held
# until the test has written the answer for it, or until "holdSecs" of real
# time have passed (the tests run the poll time on a fake clock), when it
# answers with no actions.
#
# State: {"services": ..., "rdv": {prefix: [answer, ...]}, "holdSecs": n};
# the n-th POST to a prefix takes the n-th answer: {"status": 200, "poll":
# secs, "actions": [[[key, value], ...], ...], "omitPoll": true}. Values
# are JSON forms of BED: ["s", text], ["i", n], ["b", true], ["o", hex],
# ["m", [[key, value], ...]], ["q", [value, ...]].

import threading
import time

import bedcodec
import hostedServices

BED = 'application/vnd.kovalt.bed'
ORDER = ['rns/offer', 'rns/data-relay-offer', 'rns/refresh-rendezvous-offer',
         'rns/poll-timeout-secs']
lock = threading.Lock()
counts = {}
finished = set()


def to_bed(v):
    k = v[0]
    if k == 'm':
        return ('m', [(key, to_bed(val)) for key, val in v[1]])
    if k == 'q':
        return ('q', [to_bed(e) for e in v[1]])
    if k == 'o':
        return ('o', bytes.fromhex(v[1]))
    if k == 'b':
        return ('b', 1 if v[1] else 0)
    return (k, v[1])


def entries(m, what):
    if m[0] != 'm':
        raise ValueError(what + ' not a map')
    return dict(m[1]), [k for k, _ in m[1]]


def offer_kind(prefix, value, peer):
    d, keys = entries(value, 'offer')
    if d.get('rns/partial') == ('b', 1):
        want = ['rns/partial', 'rns/peer-addresses'] if peer else ['rns/partial']
        if keys != want or (peer and d['rns/peer-addresses'] != ('q', [])):
            raise ValueError('placeholder keys %r' % keys)
        return 'placeholder'
    if d.get('rns/partial') != ('b', 0) or keys[1:3] != ['rns/correlation-id',
                                                         'rns/complete-correlation-id']:
        raise ValueError('offer keys %r' % keys)
    if peer and ('rns/peer-addresses' not in d or d.get('rns/shared-secret', ('',))[0] != 'o'):
        raise ValueError('unfinished offer sent: %r' % keys)
    cid = d['rns/correlation-id'][1]
    with lock:
        if (prefix, cid) in finished:
            raise ValueError('offer %d sent twice' % cid)
        finished.add((prefix, cid))
    return 'finished %d' % cid


def check(req, prefix):
    if req.method != 'POST' or req.headers.get('Content-Type') != BED:
        raise ValueError('POST of BED expected')
    d, keys = entries(bedcodec.Decoder(req.body).value(), 'body')
    if [k for k in ORDER if k in keys] != keys or 'rns/poll-timeout-secs' not in d:
        raise ValueError('body keys %r' % keys)
    poll = d['rns/poll-timeout-secs']
    if poll[0] != 'i':
        raise ValueError('poll time kind')
    req.note['poll'] = poll[1]
    if 'rns/offer' in d:
        req.note['offer'] = offer_kind(prefix + ' p2p', d['rns/offer'], True)
    if 'rns/data-relay-offer' in d:
        req.note['relay'] = offer_kind(prefix + ' relay', d['rns/data-relay-offer'], False)
    if 'rns/refresh-rendezvous-offer' in d:
        r, rkeys = entries(d['rns/refresh-rendezvous-offer'], 'refresh offer')
        if rkeys != ['any/application-data'] or r['any/application-data'][0] != 'o':
            raise ValueError('refresh offer keys %r' % rkeys)
        req.note['refresh'] = r['any/application-data'][1].hex()
    return poll[1]


def rendezvous(req, prefix):
    with lock:
        n = counts.get(prefix, 0)
        counts[prefix] = n + 1
    req.note['n'] = n
    try:
        poll = check(req, prefix)
    except Exception as e:
        req.note['refused'] = str(e)
        return 400, 'text/plain', 'bad poll'
    st = req.state()
    end = time.monotonic() + st.get('holdSecs', 20)
    while True:
        answers = st.get('rdv', {}).get(prefix, [])
        if n < len(answers):
            answer = answers[n]
            break
        if time.monotonic() >= end:
            answer = {'poll': poll}
            break
        time.sleep(0.01)
        st = req.state()
    status = answer.get('status', 200)
    if status != 200:
        return status, 'text/plain', b''
    body = []
    if 'actions' in answer:
        body.append(('rns/actions', ('q', [to_bed(['m', a]) for a in answer['actions']])))
    if not answer.get('omitPoll'):
        body.append(('rns/poll-timeout-secs', ('i', answer.get('poll', 30))))
    return 200, BED, bedcodec.encode(('m', body))


def handle(req):
    for prefix in req.state().get('rdv', {}):
        if req.url_path == prefix + '/1.6/peer':
            return rendezvous(req, prefix)
    return hostedServices.handle(req)
