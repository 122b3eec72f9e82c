#!/usr/bin/env bash
# make-revocation.sh <dir>: a CA with an openssl database for the OCSP,
# CRL and private-key tests: leaves good, revoked and unknown to the
# database (20-octet serials), delegated responders with and without the
# OCSP signing usage, a sub-CA with its own responder, CRLs current, SHA-1,
# future and expired, copies of the CA certificate without cRLSign and
# without keyUsage, and keys in plain and encrypted PEM.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"${2:-P-256}" -out "$1.key" 2>/dev/null; }

cat >ext.cnf <<'CNF'
[caext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[canocrlsign]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign
[canoku]
basicConstraints = critical, CA:true
[leaf]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
[responder]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = OCSPSigning
CNF

cat >ca.cnf <<'CNF'
[ca]
default_ca = ca_default
[ca_default]
dir = .
database = ./index.txt
new_certs_dir = ./issued
serial = ./serial
crlnumber = ./crlnumber
default_md = sha256
default_crl_days = 30
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = optional
organizationName = optional
CNF
mkdir -p issued
: >index.txt
# 20-octet serials.
echo 5A000000000000000000000000000000000000A0 >serial
echo 1000 >crlnumber

selfsign() {
  openssl req -x509 -new -key "$1.key" -subj "$2" -days 3650 -sha256 -extensions "$3" \
    -config <(cat /etc/ssl/openssl.cnf ext.cnf) -out "$4.crt" 2>/dev/null
}
# issue <name> <ca> <extensions> <subject> [md]
issue() {
  [[ -e $1.key ]] || ec "$1"
  openssl req -new -key "$1.key" -subj "$4" -out "$1.csr" 2>/dev/null
  openssl ca -batch -notext -config ca.cnf -md "${5:-sha256}" -cert "$2.crt" -keyfile "$2.key" \
    -in "$1.csr" -out "$1.crt" -extfile ext.cnf -extensions "$3" -days 3650 2>/dev/null
}

ec ca
selfsign ca "/O=Zel Test/CN=Zel Revocation CA" caext ca
selfsign ca "/O=Zel Test/CN=Zel Revocation CA" canocrlsign ca-nocrlsign
selfsign ca "/O=Zel Test/CN=Zel Revocation CA" canoku ca-noku
ec other
selfsign other "/CN=Zel Other CA" caext other

# A CA with a key too small for the strict profile.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out weak.key 2>/dev/null
selfsign weak "/CN=Zel Weak CA" caext weak

issue good ca leaf "/CN=good.example"
issue weakleaf weak leaf "/CN=weakleaf.example"
issue revoked ca leaf "/CN=revoked.example"
issue responder ca responder "/CN=Zel Responder"
issue noeku ca leaf "/CN=Zel Responder Without Usage"
issue sub ca caext "/CN=Zel Sub CA"
issue subresponder sub responder "/CN=Zel Sub Responder"
issue subleaf sub leaf "/CN=subleaf.example"
issue otherleaf other leaf "/CN=otherleaf.example"
# Issued outside the database, so a responder does not know it.
ec unknown
openssl req -new -key unknown.key -subj "/CN=unknown.example" -out unknown.csr 2>/dev/null
openssl x509 -req -in unknown.csr -CA ca.crt -CAkey ca.key -sha256 -days 3650 \
  -set_serial 0x5A0000000000000000000000000000000000FFFF -extfile ext.cnf -extensions leaf \
  -out unknown.crt 2>/dev/null

openssl ca -config ca.cnf -revoke revoked.crt -keyfile ca.key -cert ca.crt 2>/dev/null

crl() {
  local name=$1
  shift
  openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert ca.crt "$@" -out "$name.pem" 2>/dev/null
  openssl crl -in "$name.pem" -outform DER -out "$name.crl"
}
# Both times from one clock reading: openssl reads the clock once for each,
# so a second boundary between them would make the current CRL's lifetime
# 30 days and a second.
now=$(date -u +%s)
stamp() { date -u -d "@$1" +%Y%m%d%H%M%SZ; }
crl ca -md sha256 -crl_lastupdate "$(stamp "$now")" -crl_nextupdate "$(stamp $((now + 30 * 86400)))"
crl ca-sha1 -md sha1
crl ca-future -md sha256 -crl_lastupdate 20400101000000Z -crl_nextupdate 20410101000000Z
crl ca-expired -md sha256 -crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z
openssl ca -gencrl -config ca.cnf -keyfile weak.key -cert weak.crt -md sha256 -out weak.pem 2>/dev/null
openssl crl -in weak.pem -outform DER -out weak.crl
openssl ca -gencrl -config ca.cnf -keyfile other.key -cert other.crt -md sha256 -out other.pem 2>/dev/null
openssl crl -in other.pem -outform DER -out other.crl

# Private keys: plain and encrypted, PKCS#8 and the traditional form.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.pem 2>/dev/null
# openssl makes no odd-sized RSA keys: a 2049-bit one from a 1025-bit and a
# 1024-bit prime.
while :; do
  p=$(openssl prime -generate -bits 1025)
  q=$(openssl prime -generate -bits 1024)
  python3 - "$p" "$q" >rsa2049.pem <<'PY' && break
import base64, sys
p, q = int(sys.argv[1]), int(sys.argv[2])
n, e = p * q, 65537
if n.bit_length() != 2049:
    sys.exit(1)
d = pow(e, -1, (p - 1) * (q - 1))
def der_int(v):
    b = v.to_bytes(v.bit_length() // 8 + 1, "big")
    return b"\x02" + der_len(len(b)) + b
def der_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b
body = b"".join(der_int(v) for v in (0, n, e, d, p, q, d % (p - 1), d % (q - 1), pow(q, -1, p)))
der = b"\x30" + der_len(len(body)) + body
text = base64.b64encode(der).decode()
print("-----BEGIN RSA PRIVATE KEY-----")
for i in range(0, len(text), 64):
    print(text[i:i + 64])
print("-----END RSA PRIVATE KEY-----")
PY
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec384.pem 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out k1.pem 2>/dev/null
openssl pkey -in rsa2048.pem -traditional -aes256 -passout pass:secret -out rsa2048-aes.pem
openssl pkey -in ec384.pem -traditional -aes256 -passout pass:secret -out ec384-aes.pem
openssl pkey -in rsa2048.pem -des3 -passout pass:secret -out rsa2048-p8des3.pem
openssl pkey -in rsa2048.pem -aes256 -passout pass:secret -out rsa2048-p8aes.pem
openssl genrsa -aes256 -traditional -passout pass:secret -out genrsa-aes.pem 2048 2>/dev/null
# Responses made offline, seeds for the fuzz harness and the benchmark.
openssl ocsp -issuer ca.crt -cert good.crt -no_nonce -reqout req-good.der 2>/dev/null
openssl ocsp -issuer ca.crt -cert revoked.crt -reqout req-revoked.der 2>/dev/null
openssl ocsp -index index.txt -rsigner ca.crt -rkey ca.key -CA ca.crt -reqin req-good.der \
  -respout resp-good.der -ndays 1 2>/dev/null
openssl ocsp -index index.txt -rsigner responder.crt -rkey responder.key -CA ca.crt -resp_key_id \
  -reqin req-revoked.der -respout resp-revoked.der -ndays 1 2>/dev/null
openssl ocsp -index index.txt -rsigner subresponder.crt -rkey subresponder.key -rother sub.crt \
  -CA ca.crt -reqin req-good.der -respout resp-chain.der -ndays 1 2>/dev/null
openssl ocsp -issuer weak.crt -cert weakleaf.crt -no_nonce -reqout req-weak.der 2>/dev/null
openssl ocsp -index index.txt -rsigner weak.crt -rkey weak.key -CA weak.crt -reqin req-weak.der \
  -respout resp-weak.der -ndays 1 2>/dev/null
touch done
