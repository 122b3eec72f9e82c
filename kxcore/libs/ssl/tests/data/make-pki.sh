#!/usr/bin/env bash
# make-pki.sh <dir>: the certificates the TLS tests use, made with the
# openssl tool: a root and an intermediate CA, leaves good and bad in the
# ways the checks must catch, and certificates for the object readers.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"${2:-P-256}" -out "$1.key" 2>/dev/null; }
rsa() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null; }

cat >ext.cnf <<'CNF'
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[inter]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[leaf]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
[leafip]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
[leafnoeku]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
subjectAltName = DNS:localhost
[leafcn]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[other]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.example
[objects]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyCertSign
extendedKeyUsage = serverAuth, 1.3.6.1.5.5.7.3.9
subjectAltName = DNS:a.example.org, email:ops@example.org, IP:192.0.2.7, IP:2001:db8::7, otherName:1.3.6.1.4.1.311.20.2.3;UTF8:upn@example.org
authorityInfoAccess = OCSP;URI:http://ocsp.example.org/, OCSP;URI:HTTP://caps.example.org/, caIssuers;URI:http://ca.example.org/ca.crt, OCSP;URI:https://ocsp2.example.org/
crlDistributionPoints = URI:http://crl.example.org/a.crl, URI:ftp://crl.example.org/b.crl
[ldaps]
crlDistributionPoints = URI:ldaps://ldap.example.org/cn=crl
[fileurl]
crlDistributionPoints = URI:file:///etc/crl.pem
[reasons]
crlDistributionPoints = dp_reasons
[dp_reasons]
fullname = URI:http://crl.example.org/r.crl
reasons = keyCompromise
CNF

cat >ca.cnf <<'CNF'
[ca]
default_ca = ca_default
[ca_default]
dir = .
database = ./index.txt
new_certs_dir = ./issued
serial = ./serial
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
email_in_dn = yes
[anything]
commonName = optional
organizationName = optional
countryName = optional
CNF
mkdir -p issued
: >index.txt
echo 1000 >serial

# sign <name> <ca> <extensions> [start end [md]]
sign() {
  local name=$1 ca=$2 ext=$3 start=${4:-} end=${5:-} md=${6:-sha256}
  local dates=(-days 3650)
  [[ -n $start ]] && dates=(-startdate "$start" -enddate "$end")
  openssl ca -batch -notext -preserveDN -config ca.cnf -md "$md" -cert "$ca.crt" -keyfile "$ca.key" \
    -in "$name.csr" -out "$name.crt" -extfile ext.cnf -extensions "$ext" "${dates[@]}" 2>/dev/null
}
csr() { openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" -multivalue-rdn 2>/dev/null; }

ec root
openssl req -x509 -new -key root.key -subj "/O=Zel Test/CN=Zel Test Root" -days 3650 -sha256 \
  -extensions root -config <(cat /etc/ssl/openssl.cnf ext.cnf) -out root.crt 2>/dev/null
ec otherroot
openssl req -x509 -new -key otherroot.key -subj "/CN=Zel Other Root" -days 3650 -sha256 \
  -extensions root -config <(cat /etc/ssl/openssl.cnf ext.cnf) -out otherroot.crt 2>/dev/null

ec inter; csr inter "/O=Zel Test/CN=Zel Test Intermediate"; sign inter root inter
ec good; csr good "/CN=localhost"; sign good inter leaf
ec ip; csr ip "/CN=127.0.0.1"; sign ip inter leafip
ec noeku; csr noeku "/CN=localhost"; sign noeku inter leafnoeku
ec onecn; csr onecn "/CN=localhost"; sign onecn inter leafcn
ec twocn; csr twocn "/CN=localhost/CN=other.example"; sign twocn inter leafcn
ec wronghost; csr wronghost "/CN=other.example"; sign wronghost inter other
ec expired; csr expired "/CN=localhost"; sign expired inter leaf 20200101000000Z 20200201000000Z
ec future; csr future "/CN=localhost"; sign future inter leaf 20400101000000Z 20410101000000Z
ec sha1; csr sha1 "/CN=localhost"; sign sha1 inter leaf "" "" sha1
ec untrusted; csr untrusted "/CN=localhost"; sign untrusted otherroot leaf
rsa rsa 2048; csr rsa "/CN=localhost"; sign rsa inter leaf
ec selfsigned
openssl req -x509 -new -key selfsigned.key -subj "/CN=localhost" -days 3650 -sha256 \
  -extensions leaf -config <(cat /etc/ssl/openssl.cnf ext.cnf) -out selfsigned.crt 2>/dev/null

# Certificates for the object readers.
ec objects; csr objects "/C=DE/O=Org, Inc/CN=cert.example"; sign objects inter objects
ec ldaps; csr ldaps "/CN=ldaps"; sign ldaps inter ldaps
ec fileurl; csr fileurl "/CN=fileurl"; sign fileurl inter fileurl
ec reasons; csr reasons "/CN=reasons"; sign reasons inter reasons
ec k1 secp256k1; csr k1 "/CN=k1"; sign k1 inter leafcn
ec p384 P-384; csr p384 "/CN=p384"; sign p384 inter leafcn
printf '[req]\ndistinguished_name = dn\nstring_mask = default\n[dn]\n' >bmp.cnf
openssl req -x509 -new -key ldaps.key -utf8 -config bmp.cnf -subj "/CN=bmp/O=Ω Org" -days 30 \
  -out bmp.crt 2>/dev/null

cat inter.crt root.crt >chain.pem
cat good.crt inter.crt >goodchain.pem
cat untrusted.crt otherroot.crt >untrustedchain.pem
touch done
