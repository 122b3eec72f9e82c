#!/bin/bash
# Makes the keys, identifiers and signatures of the pubKey tests with the
# openssl command alone, so that the tests check our code against another
# implementation. Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

hex() { xxd -p "$1" | tr -d '\n'; }
unhex() { xxd -r -p; }

# The signed data of binding.hex and user.txt: D = prefix, binding, name,
# XORed with HKDF-SHA-256(salt prefix, key binding, no info, |D| bytes).
printf '%s' "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210" > binding.hex
printf '%s' "alice.example" > user.txt
prefix_hex=$(printf 'RfbPubkeyAuth' | xxd -p | tr -d '\n')
d_hex="${prefix_hex}$(cat binding.hex)$(printf '%s' "$(cat user.txt)" | xxd -p | tr -d '\n')"
len=$(( ${#d_hex} / 2 ))
mask_hex=$(openssl kdf -keylen "$len" -kdfopt digest:SHA256 -kdfopt hexsalt:"$prefix_hex" \
             -kdfopt hexkey:"$(cat binding.hex)" -kdfopt info: HKDF | tr -d ':\n' | tr 'A-F' 'a-f')
signed_hex=""
for ((i = 0; i < ${#d_hex}; i += 2)); do
  signed_hex+=$(printf '%02x' $(( 0x${d_hex:i:2} ^ 0x${mask_hex:i:2} )))
done
printf '%s' "$signed_hex" > signed-data.hex
printf '%s' "$signed_hex" | unhex > "$tmp/signed.bin"

# The subject key identifier that certificate tools compute (RFC 5280,
# 4.2.1.2, method 1), from a self-signed certificate of the key.
ski() {
  openssl req -new -x509 -key "$1" -subj /CN=t -days 1 -addext subjectKeyIdentifier=hash \
    -out "$tmp/c.pem" 2>/dev/null
  openssl x509 -in "$tmp/c.pem" -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' :\n' \
    | tr 'A-F' 'a-f'
}

rsa() {  # name bits exponent
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -pkeyopt rsa_keygen_pubexp:"$3" \
    -out "$tmp/$1.key" 2>/dev/null
  openssl pkey -in "$tmp/$1.key" -pubout -out "$1.pub.pem"
  ski "$tmp/$1.key" > "$1.spki-sha1.hex"
  # The variable-exponent record: U32 bits, modulus, U16 exponent length,
  # minimal exponent.
  local n e
  n=$(openssl rsa -pubin -in "$1.pub.pem" -noout -modulus | sed 's/Modulus=//' | tr 'A-F' 'a-f')
  e=$(printf '%x' "$3"); [ $(( ${#e} % 2 )) = 1 ] && e="0$e"
  printf '%08x%s%04x%s' "$2" "$n" $(( ${#e} / 2 )) "$e" | unhex > "$tmp/wire"
  openssl dgst -sha256 -r "$tmp/wire" | cut -d' ' -f1 > "$1.sha256-id.hex"
  hex "$tmp/wire" > "$1.wire-variable.hex"
  # The fixed-exponent record: the exponent padded to the modulus length.
  printf '%08x%s%0*x' "$2" "$n" $(( $2 / 4 )) "$3" | unhex | hex /dev/stdin > "$1.wire-fixed.hex"
  openssl pkeyutl -sign -inkey "$tmp/$1.key" -rawin -in "$tmp/signed.bin" -digest sha256 \
    -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:32 -pkeyopt rsa_mgf1_md:sha256 \
    -out "$tmp/s"; hex "$tmp/s" > "$1.alg1.sig.hex"
  openssl pkeyutl -sign -inkey "$tmp/$1.key" -rawin -in "$tmp/signed.bin" -digest sha256 \
    -out "$tmp/s"; hex "$tmp/s" > "$1.alg2.sig.hex"
  openssl pkeyutl -sign -inkey "$tmp/$1.key" -rawin -in "$tmp/signed.bin" -digest sha1 \
    -out "$tmp/s"; hex "$tmp/s" > "$1.alg3.sig.hex"
  # PSS with a 20-byte salt, which the algorithm must refuse.
  openssl pkeyutl -sign -inkey "$tmp/$1.key" -rawin -in "$tmp/signed.bin" -digest sha256 \
    -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:20 -pkeyopt rsa_mgf1_md:sha256 \
    -out "$tmp/s"; hex "$tmp/s" > "$1.pss-salt20.sig.hex"
}

ec() {  # name curve algorithm
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$2" -out "$tmp/$1.key" 2>/dev/null
  openssl pkey -in "$tmp/$1.key" -pubout -out "$1.pub.pem"
  ski "$tmp/$1.key" > "$1.spki-sha1.hex"
  # The uncompressed point ends the DER SubjectPublicKeyInfo.
  local plen
  case "$2" in P-256) plen=65 ;; P-384) plen=97 ;; P-521) plen=133 ;; esac
  openssl pkey -pubin -in "$1.pub.pem" -outform DER -out "$tmp/spki.der"
  tail -c "$plen" "$tmp/spki.der" > "$tmp/point"
  hex "$tmp/point" > "$1.point.hex"
  printf 'fffecd5a%02x%s' "$plen" "$(hex "$tmp/point")" | unhex > "$tmp/wire"
  openssl dgst -sha256 -r "$tmp/wire" | cut -d' ' -f1 > "$1.sha256-id.hex"
  # ECDSA over SHA-256 whatever the curve; openssl writes DER.
  openssl pkeyutl -sign -inkey "$tmp/$1.key" -rawin -in "$tmp/signed.bin" -digest sha256 \
    -out "$tmp/s"; hex "$tmp/s" > "$1.alg$3.sig.der.hex"
  # Over SHA-384, which the algorithm must refuse.
  openssl pkeyutl -sign -inkey "$tmp/$1.key" -rawin -in "$tmp/signed.bin" -digest sha384 \
    -out "$tmp/s"; hex "$tmp/s" > "$1.sha384.sig.der.hex"
}

rsa rsa2048 2048 65537
rsa rsa3072e3 3072 3
ec p256 P-256 4
ec p384 P-384 5
ec p521 P-521 6
