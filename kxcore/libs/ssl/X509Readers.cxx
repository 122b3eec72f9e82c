/*
 * Walks the raw DER of certificate extensions with the mbedtls ASN.1 primitives and turns names,
 * times and PEM text into plain values. The three list readers share one path: openExtension uses
 * findExtension to locate the OCTET STRING contents, then each reader steps through the nested
 * elements with a cursor and an end pointer. Lengths are checked against the enclosing element
 * before the cursor moves, and every loop resumes at the end computed for its element. Absent
 * extensions give 0 and leave the output list alone. Nothing is kept between calls.
 */
#include "ssl/X509Readers.h"

#include <mbedtls/oid.h>
#include <mbedtls/pem.h>

#include <cstring>
#include <string>

#include "io/IpInfo.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/Time.h"
#include "plat/utf8.h"
#include "ssl/SslException.h"

namespace ssl {

namespace {

// Errors are sums of two negative codes, so both parts stay readable: an unexpected tag inside an
// extension gives -0x2500 + -0x62 = -0x2562.
constexpr int kExtError = -0x2500;
constexpr int kOutOfData = -0x60;
constexpr int kUnexpectedTag = -0x62;
constexpr int kLengthMismatch = -0x66;

// These arrays hold only the content bytes of each identifier, without tag and length, because
// they are compared with the bytes that follow an OID header.
const unsigned char kSubjectAltNameOid[] = {0x55, 0x1D, 0x11};
const unsigned char kCrlDistributionPointsOid[] = {0x55, 0x1D, 0x1F};
const unsigned char kAuthorityInfoAccessOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
const unsigned char kOcspMethodOid[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01};

bool isContextSpecific(unsigned char tag) {
  // The top two bits of a tag are its class. 0x86 & 0xC0 is 0x80 and passes, while a SEQUENCE,
  // 0x30, gives 0 and fails.
  return (tag & 0xC0) == 0x80;
}

bool startsWith(const char* text, const char* prefix) {
  // A text shorter than the prefix differs at its terminating NUL, so it needs no length check.
  // The comparison is case-sensitive.
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The extension's contents as a cursor pair; 0 with p == nullptr when absent.
int openExtension(const unsigned char* ext, int extLen, const unsigned char* oid, int oidLen,
                  unsigned char** p, const unsigned char** end) {
  const unsigned char* contents = nullptr;
  int length = 0;
  int ret = findExtension(ext, extLen, oid, oidLen, &contents, &length);
  *p = const_cast<unsigned char*>(contents);
  *end = contents ? contents + length : nullptr;
  return ret;
}

// A [6] URI as UTF-8 text.
plat::String uriText(const unsigned char* p, size_t len) {
  const char* begin = reinterpret_cast<const char*>(p);
  return plat::String::adopt(plat::utf8Repair(begin, begin + len));
}

}  // namespace

plat::String oidToText(const mbedtls_asn1_buf& oid) {
  // Tries buffers of 32, 64 and 128 bytes. Any library error, not just a buffer that is too small,
  // leads to the next size, so a malformed identifier also ends as null after the third try.
  for (size_t size = 32; size <= 128; size *= 2) {
    std::string buf(size, '\0');
    int ret = mbedtls_oid_get_numeric_string(buf.data(), size, &oid);
    if (ret >= 0 && size_t(ret) < size) return plat::String(buf.c_str());
  }
  return plat::String();
}

plat::String asn1StringText(int tag, int len, const unsigned char* bytes) {
  if (tag != MBEDTLS_ASN1_UTF8_STRING && tag != MBEDTLS_ASN1_PRINTABLE_STRING &&
      tag != MBEDTLS_ASN1_IA5_STRING)
    return plat::String();
  // An embedded NUL would cut the name short for any reader of C strings, so such a string is
  // refused whole. The len > 0 test keeps memchr away from a null pointer when the value is empty.
  if (len < 0 || (len > 0 && memchr(bytes, 0, len))) return plat::String();
  const char* begin = reinterpret_cast<const char*>(bytes);
  return plat::String::adopt(plat::utf8Repair(begin, begin + len));
}

bool x509TimeToTime(const mbedtls_x509_time& t, int64_t* out) {
  return plat::makeTimeChecked(t.year, t.mon, t.day, t.hour, t.min, t.sec, out);
}

// Steps over one Extension at a time: OID, optional critical flag, OCTET STRING. The first match
// ends the walk, so later duplicates are not seen, and damage is reported only if it comes before
// the match. The result points into ext and is valid only as long as that buffer.
int findExtension(const unsigned char* ext, int extLen, const unsigned char* oid, int oidLen,
                  const unsigned char** contents, int* length) {
  *contents = nullptr;
  *length = 0;
  if (!ext || extLen <= 0) return 0;
  unsigned char* p = const_cast<unsigned char*>(ext);
  const unsigned char* end = ext + extLen;
  size_t len = 0;
  int ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (ret != 0) return kExtError + ret;
  // From here the SEQUENCE's own length is the limit, and bytes after it in ext are ignored.
  end = p + len;
  while (p < end) {
    ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return kExtError + ret;
    const unsigned char* extEnd = p + len;
    size_t oidBytes = 0;
    ret = mbedtls_asn1_get_tag(&p, extEnd, &oidBytes, MBEDTLS_ASN1_OID);
    if (ret != 0) return kExtError + ret;
    const unsigned char* thisOid = p;
    p += oidBytes;
    int critical = 0;
    // DER omits the critical flag when it is false. In that case mbedtls reports an unexpected tag
    // without moving p, and the OCTET STRING is read from the same position.
    ret = mbedtls_asn1_get_bool(&p, extEnd, &critical);
    if (ret != 0 && ret != MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) return kExtError + ret;
    size_t valueLen = 0;
    ret = mbedtls_asn1_get_tag(&p, extEnd, &valueLen, MBEDTLS_ASN1_OCTET_STRING);
    if (ret != 0) return kExtError + ret;
    // Lengths are compared first, so memcmp stays within both identifiers.
    if (int(oidBytes) == oidLen && memcmp(thisOid, oid, oidBytes) == 0) {
      *contents = p;
      *length = int(valueLen);
      return 0;
    }
    p = const_cast<unsigned char*>(extEnd);
  }
  return 0;
}

// Maps each GeneralName to an AltName whose first member is 0 for a DNS name, 1 for an address, 2
// for a mail address and 3 for an otherName, the only kind that also carries an OID text.
int readSubjectAltNames(const unsigned char* ext, int extLen, std::vector<AltName>& out) {
  unsigned char* p;
  const unsigned char* end;
  int ret = openExtension(ext, extLen, kSubjectAltNameOid, sizeof(kSubjectAltNameOid), &p, &end);
  if (ret != 0 || !p) return ret;
  size_t len = 0;
  ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (ret != 0) return kExtError + ret;
  end = p + len;
  while (p < end) {
    // The tag selects the kind of name, so it is read by hand instead of being demanded with
    // mbedtls_asn1_get_tag. The length call then makes sure that the value ends within the list.
    unsigned char tag = *p++;
    ret = mbedtls_asn1_get_len(&p, end, &len);
    if (ret != 0) return kExtError + ret;
    if (!isContextSpecific(tag)) return kExtError + kUnexpectedTag;
    const unsigned char* next = p + len;
    // Masking with 0x1F drops the class and constructed bits: 0x82 gives 2 and 0xA0 gives 0.
    switch (tag & 0x1F) {
      case 2:    // dNSName
      case 1: {  // rfc822Name
        plat::String text = asn1StringText(MBEDTLS_ASN1_IA5_STRING, int(len), p);
        // A name holding a NUL comes back as null and is left out without failing the whole
        // extension.
        if (!text.isNull()) out.push_back({(tag & 0x1F) == 2 ? 0 : 2, std::move(text), {}});
        break;
      }
      case 7: {  // iPAddress
        if (len != 4 && len != 16) return -1;
        // The raw 4 or 16 bytes become printable text. An exception from the address class is
        // turned into -1, so callers see a return code here too.
        try {
          io::IpInfo address(plat::MBuf<unsigned char>(p, int(len)), 0);
          out.push_back({1, plat::String(address.getHostStr()), {}});
        } catch (plat::Exception&) {
          return -1;
        }
        break;
      }
      case 0: {  // otherName: type-id OID, [0] EXPLICIT value
        unsigned char* q = p;
        size_t oidLen = 0;
        ret = mbedtls_asn1_get_tag(&q, next, &oidLen, MBEDTLS_ASN1_OID);
        if (ret != 0) return kExtError + ret;
        mbedtls_asn1_buf oid{MBEDTLS_ASN1_OID, oidLen, q};
        q += oidLen;
        size_t explicitLen = 0;
        ret = mbedtls_asn1_get_tag(&q, next, &explicitLen,
                                   MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0);
        if (ret != 0) return kExtError + ret;
        const unsigned char* valueEnd = q + explicitLen;
        // An empty wrapper has no tag byte to read, so this must come before the dereference.
        if (q >= valueEnd) return kExtError + kOutOfData;
        int valueTag = *q++;
        size_t valueLen = 0;
        ret = mbedtls_asn1_get_len(&q, valueEnd, &valueLen);
        if (ret != 0) return kExtError + ret;
        // Exactly one value must fill the wrapper. With 7 bytes in it, a tag byte, a length byte
        // and 5 content bytes fit, while a length of 4 is a mismatch.
        if (q + valueLen != valueEnd) return kExtError + kLengthMismatch;
        plat::String oidText = oidToText(oid);
        plat::String value = asn1StringText(valueTag, int(valueLen), q);
        // Values of other string types, and identifiers too long for oidToText, are skipped
        // without an error.
        if (!oidText.isNull() && !value.isNull())
          out.push_back({3, std::move(value), std::move(oidText)});
        break;
      }
      default:
        break;
    }
    // Continues at the end of this name whatever the case consumed, which also steps over the
    // kinds not handled.
    p = const_cast<unsigned char*>(next);
  }
  return 0;
}

int readOcspUrls(const unsigned char* ext, int extLen, std::vector<plat::String>& out) {
  unsigned char* p;
  const unsigned char* end;
  int ret = openExtension(ext, extLen, kAuthorityInfoAccessOid, sizeof(kAuthorityInfoAccessOid), &p,
                          &end);
  if (ret != 0 || !p) return ret;
  size_t len = 0;
  ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (ret != 0) return kExtError + ret;
  // Stricter than the subjectAltName reader: the list must fill the extension exactly, and
  // trailing bytes give -0x2566.
  if (p + len != end) return kExtError + kLengthMismatch;
  while (p < end) {
    ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return kExtError + ret;
    const unsigned char* descEnd = p + len;
    size_t oidLen = 0;
    ret = mbedtls_asn1_get_tag(&p, descEnd, &oidLen, MBEDTLS_ASN1_OID);
    if (ret != 0) return kExtError + ret;
    // Only descriptions with the OCSP method are read further. Others, such as issuer certificate
    // locations, are passed over by the jump to descEnd.
    if (oidLen == sizeof(kOcspMethodOid) && memcmp(p, kOcspMethodOid, oidLen) == 0) {
      p += oidLen;
      if (p >= descEnd) return kExtError + kOutOfData;
      unsigned char tag = *p++;
      if (!isContextSpecific(tag)) return kUnexpectedTag;
      size_t locLen = 0;
      ret = mbedtls_asn1_get_len(&p, descEnd, &locLen);
      if (ret != 0) return kExtError + ret;
      if ((tag & 0x1F) == 6) {
        plat::String url = uriText(p, locLen);
        if (startsWith(url.str(), "http://") || startsWith(url.str(), "https://"))
          out.push_back(std::move(url));
      }
    }
    p = const_cast<unsigned char*>(descEnd);
  }
  return 0;
}

// Each distribution point holds an optional name in [0], followed by optional limiting fields. The
// flags gather over all points why none was usable, and they are turned into the exception's
// detail only after the whole list has been read without finding a URL.
int readCrlUrls(const unsigned char* ext, int extLen, std::vector<plat::String>& out) {
  unsigned char* p;
  const unsigned char* end;
  int ret = openExtension(ext, extLen, kCrlDistributionPointsOid, sizeof(kCrlDistributionPointsOid),
                          &p, &end);
  if (ret != 0 || !p) return ret;
  size_t len = 0;
  ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  if (ret != 0) return kExtError + ret;
  if (len == 0) throw SslException(SslException::kNoCrlEndpoint);
  end = p + len;
  bool found = false;
  bool relative = false, noUrls = false, reasons = false, issuer = false;
  while (p < end) {
    ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    if (ret != 0) return kExtError + ret;
    // An empty point has no first byte, and *p is read just below.
    if (len == 0) return kExtError + kOutOfData;
    const unsigned char* pointEnd = p + len;
    // URLs wait here until the rest of the point is known, since a limiting field that follows the
    // name still drops them.
    std::vector<plat::String> urls;
    bool drop = false;
    // Anything beside the distributionPoint (reasons, cRLIssuer) limits
    // what the CRL covers: such a point is not used.
    auto noteLimited = [&](unsigned char tag) {
      drop = true;
      if (tag == 0xA1)
        reasons = true;
      else
        issuer = true;
    };
    if (!isContextSpecific(*p)) return kExtError + kUnexpectedTag;
    if (*p == 0xA0) {
      p++;
      ret = mbedtls_asn1_get_len(&p, pointEnd, &len);
      if (ret != 0) return kExtError + ret;
      const unsigned char* nameEnd = p + len;
      // The same tag value 0xA0 appears one level down, where it means a full name. Anything else
      // in its place, or an empty name, is treated as a name relative to the issuer.
      if (p < nameEnd && *p == 0xA0) {
        unsigned char* q = p + 1;
        size_t fullLen = 0;
        ret = mbedtls_asn1_get_len(&q, nameEnd, &fullLen);
        if (ret != 0) return kExtError + ret;
        const unsigned char* fullEnd = q + fullLen;
        while (q < fullEnd) {
          unsigned char tag = *q++;
          size_t nameLen = 0;
          ret = mbedtls_asn1_get_len(&q, fullEnd, &nameLen);
          if (ret != 0) return kExtError + ret;
          // 0x86 is the context-specific class 0x80 with number 6, a URI. Other kinds of name are
          // stepped over.
          if (tag == 0x86) {
            plat::String url = uriText(q, nameLen);
            const char* u = url.str();
            if (startsWith(u, "http://") || startsWith(u, "https://") || startsWith(u, "ldap://") ||
                startsWith(u, "ldaps://"))
              urls.push_back(std::move(url));
          }
          q += nameLen;
        }
        if (urls.empty())
          noUrls = true;
        else
          found = true;
      } else {
        relative = true;
        drop = true;
      }
      p = const_cast<unsigned char*>(nameEnd);
      // Bytes left after the name mean that a limiting field follows.
      if (p < pointEnd) noteLimited(*p);
    } else {
      noteLimited(*p);
    }
    if (!drop)
      for (auto& url : urls)
        out.push_back(std::move(url));
    p = const_cast<unsigned char*>(pointEnd);
  }
  if (found) return 0;
  std::string detail;
  // Joins the reasons that apply: relative and issuer together give "nameRelativeToCRLIssuer
  // given, no CRL with matching issuer given".
  auto note = [&detail](bool on, const char* text) {
    if (!on) return;
    if (!detail.empty()) detail += ", ";
    detail += text;
  };
  note(relative, "nameRelativeToCRLIssuer given");
  note(noUrls, "no URLs specifying the CRL given");
  note(reasons, "no CRL found with all reasons");
  note(issuer, "no CRL with matching issuer given");
  throw SslException(SslException::kNoCrlEndpoint, detail.empty() ? nullptr : detail.c_str());
}

plat::String distinguishedNameText(const mbedtls_x509_name* name) {
  // The mbedtls list is linked forwards only, so its nodes are collected first and then walked
  // backwards: C=US, O=Lab, CN=x becomes "CN=x,O=Lab,C=US".
  std::vector<const mbedtls_x509_name*> nodes;
  for (const mbedtls_x509_name* n = name; n; n = n->next)
    nodes.push_back(n);
  std::string out;
  bool first = true;
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    const mbedtls_x509_name* n = *it;
    if (!n->oid.p) continue;
    // next_merged ties a node to its successor in the list, which in this reversed walk is the
    // attribute just written. The node's own flag therefore picks the separator in front of it.
    if (!first) out += n->next_merged ? '+' : ',';
    first = false;
    const char* shortName = nullptr;
    if (mbedtls_oid_get_attr_short_name(&n->oid, &shortName) == 0 && shortName) {
      out += shortName;
    } else {
      plat::String dotted = oidToText(n->oid);
      if (dotted.isNull()) throw plat::Exception("unsupported OID");
      out += dotted.get();
    }
    out += '=';
    const unsigned char* v = n->val.p;
    const int len = int(n->val.len);
    const bool textual =
        (n->val.tag == MBEDTLS_ASN1_UTF8_STRING || n->val.tag == MBEDTLS_ASN1_PRINTABLE_STRING ||
         n->val.tag == MBEDTLS_ASN1_IA5_STRING) &&
        !(len > 0 && memchr(v, 0, len));
    if (!textual) {
      plat::String hex = plat::String::adopt(plat::binToHex(len, v));
      out += '#';
      out += hex.str();
      continue;
    }
    const char* begin = reinterpret_cast<const char*>(v);
    // Unlike asn1StringText, which repairs bad UTF-8, a name with invalid bytes is refused.
    if (!plat::isValidUtf8(begin, begin + len)) throw plat::Exception("bad UTF-8 in certificate");
    for (int i = 0; i < len; i++) {
      char c = begin[i];
      bool escape = strchr("\"+,;<>\\", c) != nullptr || (i == 0 && (c == ' ' || c == '#')) ||
                    (i == len - 1 && c == ' ');
      // strchr also matches the terminator of its search string, so a NUL would otherwise count as
      // special.
      if (c == '\0') escape = false;
      if (escape) out += '\\';
      out += c;
    }
  }
  return plat::String(out.c_str());
}

std::vector<unsigned char> readPemBlock(const char* text) {
  mbedtls_pem_context pem;
  mbedtls_pem_init(&pem);
  size_t used = 0;
  int ret =
      mbedtls_pem_read_buffer(&pem, "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----",
                              reinterpret_cast<const unsigned char*>(text), nullptr, 0, &used);
  if (ret != 0) {
    mbedtls_pem_free(&pem);
    throw makeSslException(SslException::kInvalidCertificate, ret);
  }
  // The bytes are copied out first because mbedtls_pem_free releases pem.buf. Text after the first
  // block is not looked at.
  std::vector<unsigned char> der(pem.buf, pem.buf + pem.buflen);
  mbedtls_pem_free(&pem);
  return der;
}

}  // namespace ssl
