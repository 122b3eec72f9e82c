#!/bin/sh
# Makes a root, an intermediate and user certificates whose OCSP responders
# and CRL distribution points lie on loopback ports, the intermediate's CA
# database for `openssl ocsp`, and the CRLs of both CAs.
#   make-chain.sh DIR OCSP_PORT OCSP2_PORT HTTP_PORT DEAD_PORT STALLED_PORT
set -e
dir=$1 ocsp=http://127.0.0.1:$2 ocsp2=http://127.0.0.1:$3 web=http://127.0.0.1:$4
dead=http://127.0.0.1:$5 stalled=http://127.0.0.1:$6
mkdir -p "$dir" && cd "$dir"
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
crlnumber = crlnumber
new_certs_dir = .
default_md = sha256
default_days = 30
default_crl_days = 30
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[root_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[inter_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign,digitalSignature
crlDistributionPoints = URI:$web/root.crl
[good]
authorityInfoAccess = OCSP;URI:$ocsp/
crlDistributionPoints = URI:$web/inter.crl
[ocsp_only]
authorityInfoAccess = OCSP;URI:$ocsp/
[two_responders]
authorityInfoAccess = OCSP;URI:$ocsp/,OCSP;URI:$ocsp2/
[dead_ocsp]
authorityInfoAccess = OCSP;URI:$dead/
crlDistributionPoints = URI:$web/inter.crl
[stalled_ocsp]
authorityInfoAccess = OCSP;URI:$stalled/
crlDistributionPoints = URI:$web/inter.crl
[dead_all]
authorityInfoAccess = OCSP;URI:$dead/
crlDistributionPoints = URI:$dead/inter.crl
[big_crl]
crlDistributionPoints = URI:$web/big.crl,URI:$web/inter.crl
[crl_only]
crlDistributionPoints = URI:$web/inter.crl
[none]
basicConstraints = CA:false
[ldap_crl]
# Without a host: the user store's server. Commas escaped for the list.
crlDistributionPoints = URI:ldap:///cn=inter-ca%2Cou=cas%2Cdc=zel%2Cdc=test?certificateRevocationList;binary
CNF
q() { "$@" 2>/dev/null >/dev/null; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 30 \
  -subj "/CN=Test Root" -config ca.cnf -extensions root_ext
q openssl req -newkey rsa:2048 -nodes -keyout inter.key -out inter.csr -subj "/CN=Test Intermediate"
q openssl x509 -req -in inter.csr -CA root.crt -CAkey root.key -CAcreateserial -out inter.crt \
  -days 30 -extfile ca.cnf -extensions inter_ext
# The root's CRL lists nothing; it is made by a database of its own.
: > root-index.txt
sed -e 's/^database = index.txt/database = root-index.txt/' ca.cnf > root.cnf
q openssl ca -batch -config root.cnf -gencrl -keyfile root.key -cert root.crt -out root.pem
openssl crl -in root.pem -outform DER -out root.crl
for name in good revoked unknown twice deadocsp crlrevoked deadall bigcrl none ldapcrl \
  ldaprevoked stalled; do
  case $name in
    good | revoked) ext=good ;;
    unknown) ext=ocsp_only ;;
    twice) ext=two_responders ;;
    deadocsp) ext=dead_ocsp ;;
    crlrevoked) ext=dead_ocsp ;;
    deadall) ext=dead_all ;;
    stalled) ext=stalled_ocsp ;;
    bigcrl) ext=big_crl ;;
    none) ext=none ;;
    ldapcrl | ldaprevoked) ext=ldap_crl ;;
  esac
  q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $name.key -out $name.csr -subj "/CN=$name"
  q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.crt -in $name.csr \
    -out $name.crt -extensions $ext -notext
done
q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.crt -revoke revoked.crt
q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.crt -revoke crlrevoked.crt
q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.crt -revoke ldaprevoked.crt
q openssl ca -batch -config ca.cnf -keyfile inter.key -cert inter.crt -gencrl -out inter.pem
openssl crl -in inter.pem -outform DER -out inter.crl
# The second responder knows every certificate; the first forgets two.
cp index.txt index2.txt
grep -v -e "/CN=unknown\$" -e "/CN=twice\$" index2.txt > index.txt
# Larger than the tests' CRL limit.
head -c 200000 /dev/zero > big.crl
