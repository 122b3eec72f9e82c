#!/bin/sh
# Makes the certificates of the LDAP key store's tests: a root with an
# intermediate below it, a second root, user certificates, and the
# intermediate's CRL (inter.crl, revoking "grace"), which the directory
# holds under cn=store-inter,ou=aia,dc=zel,dc=test. For each NAME:
# NAME.pem and NAME.der (the certificate), NAME.pub.pem (its public key) and,
# for EC keys, NAME.pub.der.
#   make-store-certs.sh DIR
set -e
mkdir -p "$1" && cd "$1"
: > index.txt
echo 1000 > serial
echo 1000 > crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = inter
[inter]
dir = .
database = index.txt
serial = serial
new_certs_dir = .
crlnumber = crlnumber
default_md = sha256
default_days = 30
default_crl_days = 30
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[user_ext]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
[ldap_crl]
basicConstraints = CA:false
keyUsage = critical,digitalSignature
# Without a host: the user store's server. Commas escaped for the list.
crlDistributionPoints = URI:ldap:///cn=store-inter%2Cou=aia%2Cdc=zel%2Cdc=test?certificateRevocationList;binary
CNF
q() { "$@" >/dev/null 2>&1; }
for root in root other; do
  q openssl req -x509 -newkey rsa:2048 -nodes -keyout $root.key -out $root.pem -days 30 \
    -subj "/CN=Store $root" -config ca.cnf -extensions ca_ext
done
q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout inter.key -out inter.csr \
  -subj "/CN=Store intermediate"
q openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -out inter.pem \
  -days 30 -extfile ca.cnf -extensions ca_ext
# name, key, issuer, digest, extensions, then dates (or none)
user() {
  name=$1 key=$2 issuer=$3 md=$4 ext=$5
  shift 5
  case $key in
    rsa*) q openssl req -newkey rsa:${key#rsa} -nodes -keyout $name.key -out $name.csr -subj "/CN=$name" ;;
    ec) q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $name.key \
          -out $name.csr -subj "/CN=$name" ;;
  esac
  q openssl ca -batch -config ca.cnf -keyfile $issuer.key -cert $issuer.pem -in $name.csr \
    -out $name.pem -extensions $ext -notext -md $md "$@"
  openssl pkey -in $name.key -pubout -out $name.pub.pem
  case $key in
    ec) openssl pkey -in $name.key -pubout -outform DER -out $name.pub.der ;;
  esac
}
user alice-rsa rsa2048 inter sha256 user_ext
user alice-ec ec inter sha256 user_ext
user carol ec inter sha256 user_ext
user expired ec inter sha256 user_ext -startdate 20200101000000Z -enddate 20200201000000Z
user dave ec other sha256 user_ext
user twin1 ec inter sha256 user_ext
user twin2 ec inter sha256 user_ext
# Only the lenient profile takes these.
user weak rsa1024 inter sha1 user_ext
user frank ec inter sha256 ldap_crl
user grace ec inter sha256 ldap_crl
q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.pem -revoke grace.pem
q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.pem -gencrl -out inter.crl.pem
openssl crl -in inter.crl.pem -outform DER -out inter.crl
for f in root other inter alice-rsa alice-ec carol expired dave twin1 twin2 weak frank grace; do
  openssl x509 -in $f.pem -outform DER -out $f.der
done
