#pragma once

// Readers that turn the DER held by a parsed certificate into the texts and
// lists the rest of the system uses: object identifiers, directory strings,
// times, distinguished names, subjectAltName entries, OCSP and CRL URLs and
// one PEM certificate block. Extension readers take a certificate's raw
// Extensions (the SEQUENCE inside the [3] tag) and return 0 or a library
// code: the X.509 extension error (-0x2500) plus the ASN.1 reader's code.
// None of them keeps library state.

#include <mbedtls/asn1.h>
#include <mbedtls/x509.h>

#include <cstdint>
#include <vector>

#include "plat/String.h"
#include "ssl/SslCertificate.h"

namespace ssl {

// Dotted text, or null when 128 bytes do not hold it.
plat::String oidToText(const mbedtls_asn1_buf& oid);

// UTF8String (12), PrintableString (19) or IA5String (22) without a NUL,
// repaired to UTF-8; null for anything else.
plat::String asn1StringText(int tag, int len, const unsigned char* bytes);

// False when the fields form no valid time.
bool x509TimeToTime(const mbedtls_x509_time& t, int64_t* out);

// The contents of the extension's OCTET STRING in *contents and *length;
// not found is success with *contents null. An empty Extensions block holds
// nothing.
int findExtension(const unsigned char* ext, int extLen, const unsigned char* oid, int oidLen,
                  const unsigned char** contents, int* length);

// Append what they read; entries read before an error stay.
// An iPAddress that is not 4 or 16 bytes long stops the reader with -1.
int readSubjectAltNames(const unsigned char* ext, int extLen, std::vector<AltName>& out);
// Only "http://" and "https://" responders.
int readOcspUrls(const unsigned char* ext, int extLen, std::vector<plat::String>& out);
// http, https, ldap and ldaps URLs of the usable distribution points.
// Throws SslException kind 10 when no point names a usable URL.
int readCrlUrls(const unsigned char* ext, int extLen, std::vector<plat::String>& out);

// Attributes from the last to the first, "," between RDNs and "+" inside
// one, values escaped (or "#" and hex for other string types). Throws
// "unsupported OID" or "bad UTF-8 in certificate".
plat::String distinguishedNameText(const mbedtls_x509_name* name);

// The DER of the first CERTIFICATE block of a NUL-terminated text. A
// library error becomes SslException kind 0 with the library's text.
std::vector<unsigned char> readPemBlock(const char* text);

}  // namespace ssl
