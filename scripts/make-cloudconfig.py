#!/usr/bin/env python3
"""make-cloudconfig.py CACERTS OUT.pkg OUT.cxx KEY=VALUE...

The built-in "CloudConfig.pkg": the roots that may vouch for signed
bootstrap documents, picked by name from the built-in "cacerts.pem" (made by
make-cacerts.sh from Debian's ca-certificates), and the unsigned built-in
bootstrap document whose addresses are build settings. Writes the package
and a C++ source that registers it as a built-in resource.

Settings: hosts (three bootstrap host names, comma-separated), website,
portal, analytics-uri, analytics-key, analytics-salt.
"""

import os
import re
import sys

# By common name, or organisational unit where the common name is only
# "GlobalSign"; this order is the package's.
ROOTS = [
    "GlobalSign Root CA", "GlobalSign Root CA - R3", "GlobalSign ECC Root CA - R4",
    "GlobalSign ECC Root CA - R5", "GlobalSign Root CA - R6", "GlobalSign Root R46",
    "GlobalSign Root E46", "DigiCert Assured ID Root G2", "DigiCert Assured ID Root G3",
    "DigiCert Global Root CA", "DigiCert Global Root G2", "DigiCert Global Root G3",
    "DigiCert High Assurance EV Root CA", "DigiCert Trusted Root G4",
    "DigiCert TLS ECC P384 Root G5", "DigiCert TLS RSA4096 Root G5", "AAA Certificate Services",
    "ISRG Root X1", "ISRG Root X2", "USERTrust RSA Certification Authority",
]


class Encoder:
    """BED: maps, sequences, texts (back-referenced when repeated), integers,
    one time value and opaque bytes; all the package needs."""

    def __init__(self):
        self.out = bytearray()
        self.table = {}

    def fixed(self, kind, v, widths=(1, 2, 4, 8)):
        for w, width in enumerate(widths):
            if -(1 << (8 * width - 1)) <= v < (1 << (8 * width - 1)):
                break
        self.out.append(kind | (w << 5))
        self.out += (v & ((1 << (8 * width)) - 1)).to_bytes(width, "big")

    def reference(self, index):
        for w, width in enumerate((1, 2, 4, 8)):
            if index < (1 << (8 * width)):
                break
        self.out.append(w << 5)
        self.out += index.to_bytes(width, "big")

    def variable(self, kind, data):
        n = len(data)
        w = 0 if n < 256 else 1 if n < 65536 else 2
        self.out.append(0x80 | kind | (w << 5))
        self.out += n.to_bytes((1, 2, 4)[w], "big")
        self.out += data

    def text(self, t):
        if t in self.table:
            self.reference(self.table[t])
        else:
            self.table[t] = len(self.table)
            self.variable(0, t.encode("utf-8"))

    def value(self, v):
        if isinstance(v, bool):
            raise ValueError("no booleans here")
        if isinstance(v, int):
            self.fixed(1, v)
        elif isinstance(v, str):
            self.text(v)
        elif isinstance(v, bytes):
            self.variable(1, v)
        elif isinstance(v, tuple) and v[0] == "time":
            y, mo, d, h, mi, s, ms = v[1:]
            self.out.append(0x62)
            packed = ((y << 47) | (mo << 43) | (d << 38) | (h << 33) | (mi << 27) | (s << 21)
                      | (ms << 11))
            self.out += packed.to_bytes(8, "big")
        elif isinstance(v, dict):
            self.out.append(0xE0)
            self.fixed(1, 2 * len(v))
            for key, val in v.items():
                self.text(key)
                self.value(val)
        elif isinstance(v, list):
            self.out.append(0xE1)
            self.fixed(1, len(v))
            for e in v:
                self.value(e)
        else:
            raise ValueError("cannot encode %r" % (v,))


def bed(v):
    e = Encoder()
    e.value(v)
    return bytes(e.out)


def package(sections):
    def be32(n):
        return n.to_bytes(4, "big")
    body = bytearray()
    for name in sorted(sections, key=lambda n: n.encode()):
        data = sections[name]
        body += be32(len(name)) + name.encode() + be32(len(data)) + data
    body += be32(0)
    total = len(body) + 16
    return b"\x2e\xbe\xde\xe0" + be32(total) + bytes(body) + be32(total) + b"\xf1\x04\xea\xce"


def pick_roots(path):
    found = {}
    subject = None
    pem = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("# Subject:"):
            subject = line[len("# Subject:"):].strip()
        elif line.startswith("-----BEGIN CERTIFICATE-----"):
            pem = [line]
        elif pem:
            pem.append(line)
            if line.startswith("-----END CERTIFICATE-----"):
                fields = dict(re.findall(r"(?:^|, )(CN|OU)=([^,]*)", subject or ""))
                name = fields.get("CN", "")
                if name == "GlobalSign":
                    name = fields.get("OU", "")
                found.setdefault(name, "".join(pem))
                pem = []
    missing = [r for r in ROOTS if r not in found]
    if missing:
        sys.exit("make-cloudconfig: %s lacks %s" % (path, ", ".join(missing)))
    return [found[r] for r in ROOTS]


def main():
    cacerts, out_pkg, out_cxx = sys.argv[1:4]
    s = dict(a.split("=", 1) for a in sys.argv[4:])
    hosts = [h for h in s["hosts"].split(",") if h]
    if len(hosts) != 3:
        sys.exit("make-cloudconfig: hosts needs three host names")
    if not re.fullmatch(r"[0-9a-f]{40}", s["analytics-key"]):
        sys.exit("make-cloudconfig: analytics-key needs 40 lower-case hex digits")
    if not re.fullmatch(r"[0-9A-Za-z]{25}", s["analytics-salt"]):
        sys.exit("make-cloudconfig: analytics-salt needs 25 letters and digits")
    params = [
        ("connect/analytics/countly-uri", s["analytics-uri"]),
        ("connect/analytics/countly-api-key", s["analytics-key"]),
        ("connect/analytics/countly-salt", s["analytics-salt"]),
        ("enterprise/website-uri", s["website"]),
        ("enterprise/portal-uri", s["portal"]),
    ]
    doc = {
        "any/signed-data": {
            "any/parameters": [{"any/name": n, "any/value": v} for n, v in params],
            "any/valid-from": ("time", 2026, 1, 19, 10, 0, 53, 220),
            "btp/bootstrap-uris": ["https://%s:443/bootstrap/1.2/configuration" % h for h in hosts],
            "btp/config-count": 18,
            "btp/initial-discovery-uri": "",
            "btp/max-age-secs": 345600,
            "btp/max-backoff-secs": 300,
        },
        "any/signed-data-signature": b"",
    }
    roots = {"certificates": [{"zel/PEM-certificate": pem} for pem in pick_roots(cacerts)]}
    pkg = package({"vendorCfg.Certificates": bed(roots), "vendorCfg.BootstrapConfig": bed(doc)})
    with open(out_pkg + ".tmp", "wb") as f:
        f.write(pkg)
    lines = ["// Generated by scripts/make-cloudconfig.py; do not edit.",
             '#include "hosted/builtInCloudConfig.h"', "",
             '#include "plat/BuiltInResource.h"', "", "namespace hosted {", "",
             "namespace {", "", "const unsigned char kCloudConfig[] = {"]
    for i in range(0, len(pkg), 16):
        lines.append(" " + "".join("0x%02x," % b for b in pkg[i:i + 16]))
    lines += ["};", "", "}  // namespace", "", "void registerBuiltInCloudConfig() {",
              '  plat::addBuiltInResource("CloudConfig.pkg", int32_t(sizeof(kCloudConfig)), '
              "kCloudConfig);", "}", "", "}  // namespace hosted", ""]
    with open(out_cxx + ".tmp", "w") as f:
        f.write("\n".join(lines))
    os.replace(out_pkg + ".tmp", out_pkg)
    os.replace(out_cxx + ".tmp", out_cxx)


if __name__ == "__main__":
    main()
