// The certificate readers over hand-made DER: subjectAltName, OCSP and CRL
// URLs, extension lookup, distinguished names, with their error codes, and
// every reader fed each prefix of its input.

#include "ssl/X509Readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DerBuilder.h"
#include "ssl/SslException.h"

namespace {

using ssl_test::kAiaOid;
using ssl_test::kCaIssuersOid;
using ssl_test::kCrlDpOid;
using ssl_test::kOcspOid;
using ssl_test::kSanOid;
using ssl_test::oneExtension;
using ssl_test::seq;
using ssl_test::tlv;

// Gives a view and no copy: the string has to stay alive and unchanged while the pointer is in
// use, so callers keep it in a variable.
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::vector<std::string> texts(const std::vector<plat::String>& list) {
  std::vector<std::string> out;
  for (const auto& s : list)
    out.push_back(s.str());
  return out;
}

struct SanCase {
  const char* name;
  std::string names;  // the GeneralNames' contents
  // 0, -1, or a negative mbedtls code, which is the sum of an X.509 and an ASN.1 error: -0x2562 is
  // -0x2500 (invalid extensions) and -0x62 (unexpected tag), and -0x2560 ends in out of data.
  int result;
  std::vector<std::string> entries;  // kind:value[:extra]
};

// Writes each entry as one string, such as 1:192.0.2.7. Kinds 0 to 3 are DNS name, address, email
// and other name; the third part, an other name's OID, appears when it isn't null.
std::vector<std::string> describe(const std::vector<ssl::AltName>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string s = std::to_string(n.kind) + ":" + n.value.str();
    if (!n.extra.isNull()) s += std::string(":") + n.extra.str();
    out.push_back(s);
  }
  return out;
}

TEST(X509Readers, SubjectAltNamesAndTheirErrors) {
  // The encoded OID 1.3.6.1.4.1.311.20.2.3: 0x2B is 40 * 1 + 3, and 0x82 0x37 is 2 * 128 + 55 =
  // 311.
  const std::string upn = "\x2B\x06\x01\x04\x01\x82\x37\x14\x02\x03";
  // Values with a NUL byte need the explicit length, or std::string would stop at the NUL. The
  // literal in the last row is split because a hex escape takes in every hex digit that follows,
  // and \x05ab would be one escape.
  const SanCase kCases[] = {
      {"dns", tlv(0x82, "a.example.org"), 0, {"0:a.example.org"}},
      {"ipv4", tlv(0x87, std::string("\xC0\x00\x02\x07", 4)), 0, {"1:192.0.2.7"}},
      {"ipv6",
       tlv(0x87, std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16)),
       0,
       {"1:[2001:db8::7]"}},
      {"email", tlv(0x81, "ops@example.org"), 0, {"2:ops@example.org"}},
      {"other name",
       tlv(0xA0, tlv(0x06, upn) + tlv(0xA0, tlv(0x0C, "upn@example.org"))),
       0,
       {"3:upn@example.org:1.3.6.1.4.1.311.20.2.3"}},
      {"other name of another string type",
       tlv(0xA0, tlv(0x06, upn) + tlv(0xA0, tlv(0x1E, std::string("\0a", 2)))),
       0,
       {}},
      {"uri and directory name skipped",
       tlv(0x86, "http://x/") + tlv(0xA4, seq("")) + tlv(0x82, "b.example"),
       0,
       {"0:b.example"}},
      {"dns with NUL skipped", tlv(0x82, std::string("a\0b", 3)) + tlv(0x82, "c"), 0, {"0:c"}},
      {"five-byte address stops the reader",
       tlv(0x82, "a.example.org") + tlv(0x87, std::string("\x01\x02\x03\x04\x05", 5)) +
           tlv(0x82, "b.example.org"),
       -1,
       {"0:a.example.org"}},
      {"universal tag", tlv(0x82, "a") + tlv(0x16, "b"), -0x2562, {"0:a"}},
      {"length past the end",
       std::string("\x82\x05"
                   "ab",
                   4),
       -0x2560,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string ext = oneExtension(kSanOid, seq(c.names));
    std::vector<ssl::AltName> names;
    EXPECT_EQ(ssl::readSubjectAltNames(bytes(ext), int(ext.size()), names), c.result);
    // Compared after errors too: entries read before the fault stay in the list, as a.example.org
    // does ahead of the five-byte address.
    EXPECT_EQ(describe(names), c.entries);
  }
}

struct UrlCase {
  const char* name;
  std::string contents;
  int result;
  std::vector<std::string> urls;
};

std::string access(const std::string& method, const std::string& location) {
  return seq(tlv(0x06, method) + location);
}

// Entries of another method, scheme or location kind are passed over with result 0, and the scheme
// is compared with regard to case. A byte left after the sequence gives -0x2566, the length
// mismatch, with no URL returned. The universal tag in a location gives the bare ASN.1 code -0x62,
// without the X.509 part.
TEST(X509Readers, OcspUrlsAreHttpResponders) {
  const UrlCase kCases[] = {
      {"http and https",
       seq(access(kOcspOid, tlv(0x86, "http://o.example/")) +
           access(kOcspOid, tlv(0x86, "https://p.example/"))),
       0,
       {"http://o.example/", "https://p.example/"}},
      {"capitals refused", seq(access(kOcspOid, tlv(0x86, "HTTP://o.example/"))), 0, {}},
      {"ldap refused", seq(access(kOcspOid, tlv(0x86, "ldap://o.example/"))), 0, {}},
      {"ca issuers skipped", seq(access(kCaIssuersOid, tlv(0x86, "http://ca.example/"))), 0, {}},
      {"other location kind skipped", seq(access(kOcspOid, tlv(0x82, "o.example"))), 0, {}},
      {"universal location", seq(access(kOcspOid, tlv(0x16, "http://o.example/"))), -0x62, {}},
      {"length mismatch", seq(access(kOcspOid, tlv(0x86, "http://o/"))) + "\x05", -0x2566, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string ext = oneExtension(kAiaOid, c.contents);
    std::vector<plat::String> urls;
    EXPECT_EQ(ssl::readOcspUrls(bytes(ext), int(ext.size()), urls), c.result);
    EXPECT_EQ(texts(urls), c.urls);
  }
}

// A distribution point holds a name under tag 0, and within it the full name again under tag 0.
// Other fields, such as the reasons under tag 1, follow through rest.
std::string fullNamePoint(const std::string& names, const std::string& rest = "") {
  return seq(tlv(0xA0, tlv(0xA0, names)) + rest);
}

// A point that has reasons is dropped with its URLs. Its URL still counts as a supported endpoint,
// so when it was the sole one the result is an empty list and 0, not the exception of the next
// test. File URLs are skipped next to a usable one.
TEST(X509Readers, CrlUrlsComeFromUsablePoints) {
  const UrlCase kCases[] = {
      {"http",
       seq(fullNamePoint(tlv(0x86, "http://c.example/a.crl"))),
       0,
       {"http://c.example/a.crl"}},
      {"ldaps alone",
       seq(fullNamePoint(tlv(0x86, "ldaps://l.example/cn=crl"))),
       0,
       {"ldaps://l.example/cn=crl"}},
      {"file among http",
       seq(fullNamePoint(tlv(0x86, "file:///c.crl") + tlv(0x86, "https://c.example/b.crl"))),
       0,
       {"https://c.example/b.crl"}},
      {"reasons drop the point",
       seq(fullNamePoint(tlv(0x86, "http://c.example/r.crl"), tlv(0x81, "\x06\x40")) +
           fullNamePoint(tlv(0x86, "http://c.example/ok.crl"))),
       0,
       {"http://c.example/ok.crl"}},
      {"a dropped point's URL still counts",
       seq(fullNamePoint(tlv(0x86, "http://c.example/r.crl"), tlv(0xA1, ""))),
       0,
       {}},
      {"empty point", seq(seq("")), -0x2560, {}},
      {"universal tag inside", seq(seq(tlv(0x30, ""))), -0x2562, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string ext = oneExtension(kCrlDpOid, c.contents);
    std::vector<plat::String> urls;
    EXPECT_EQ(ssl::readCrlUrls(bytes(ext), int(ext.size()), urls), c.result);
    EXPECT_EQ(texts(urls), c.urls);
  }
}

// When the points offer no supported URL, the reader throws and names what it met on the way. The
// notes have a fixed order, not that of the points: in the row with all four, the issuer-only
// point comes first and its note last.
TEST(X509Readers, CrlPointsWithoutUsableUrlsNameTheReasons) {
  const struct {
    const char* name;
    std::string contents;
    const char* message;
  } kCases[] = {
      {"file URL alone", seq(fullNamePoint(tlv(0x86, "file:///etc/crl.pem"))),
       "X.509 Error: The CRL distribution points do not contain a supported endpoint: no URLs "
       "specifying the CRL given"},
      {"relative name", seq(seq(tlv(0xA0, tlv(0xA1, "")))),
       "X.509 Error: The CRL distribution points do not contain a supported endpoint: "
       "nameRelativeToCRLIssuer given"},
      {"issuer only", seq(seq(tlv(0xA2, ""))),
       "X.509 Error: The CRL distribution points do not contain a supported endpoint: no CRL "
       "with matching issuer given"},
      {"every note in order",
       seq(seq(tlv(0xA2, "")) + fullNamePoint(tlv(0x86, "ftp://x/"), tlv(0xA1, "")) +
           seq(tlv(0xA0, tlv(0xA1, "")))),
       "X.509 Error: The CRL distribution points do not contain a supported endpoint: "
       "nameRelativeToCRLIssuer given, no URLs specifying the CRL given, no CRL found with all "
       "reasons, no CRL with matching issuer given"},
      {"empty sequence", seq(""),
       "X.509 Error: The CRL distribution points do not contain a supported endpoint"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string ext = oneExtension(kCrlDpOid, c.contents);
    std::vector<plat::String> urls;
    try {
      ssl::readCrlUrls(bytes(ext), int(ext.size()), urls);
      // Without this a normal return would pass unnoticed, since the checks sit in the handler.
      ADD_FAILURE() << "no exception";
    } catch (ssl::SslException& e) {
      EXPECT_EQ(e.kind(), 10);
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

TEST(X509Readers, FindExtensionWalksTheList) {
  // The first extension has a critical flag between OID and contents, so the walk has to step over
  // an optional field before it gets to the second.
  const std::string two = seq(seq(tlv(0x06, "\x55\x1D\x0F") + tlv(0x01, "\xFF") + tlv(0x04, "ku")) +
                              seq(tlv(0x06, kSanOid) + tlv(0x04, "san")));
  const struct {
    const char* name;
    std::string ext;
    int result;
    const char* contents;  // null: not found
  } kCases[] = {
      {"second, after a critical one", two, 0, "san"},
      {"critical flag", oneExtension(kSanOid, "v", true), 0, "v"},
      {"absent", oneExtension(kAiaOid, "v"), 0, nullptr},
      {"no extensions at all", "", 0, nullptr},
      {"OID runs to the end", seq(seq(tlv(0x06, kSanOid))), -0x2560, nullptr},
      {"not a sequence", tlv(0x31, ""), -0x2562, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Not finding the extension is a success with result 0, so a caller has to tell it by the null
    // pointer.
    const unsigned char* contents = nullptr;
    int length = -1;
    EXPECT_EQ(ssl::findExtension(bytes(c.ext), int(c.ext.size()), bytes(kSanOid),
                                 int(kSanOid.size()), &contents, &length),
              c.result);
    if (c.contents) {
      ASSERT_TRUE(contents);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(contents), size_t(length)), c.contents);
    } else {
      EXPECT_EQ(contents, nullptr);
    }
  }
}

// Every prefix of every reader's input: an error or success, never a read
// past the end (the sanitizers watch).
TEST(X509Readers, EveryPrefixIsReadSafely) {
  const std::string upn = "\x2B\x06\x01\x04\x01\x82\x37\x14\x02\x03";
  const std::string inputs[] = {
      oneExtension(kSanOid, seq(tlv(0x82, "a.example") + tlv(0x87, std::string("\x7F\0\0\x01", 4)) +
                                tlv(0xA0, tlv(0x06, upn) + tlv(0xA0, tlv(0x0C, "u@e"))))),
      oneExtension(kAiaOid, seq(access(kOcspOid, tlv(0x86, "http://o/")))),
      oneExtension(kCrlDpOid, seq(fullNamePoint(tlv(0x86, "http://c/"), tlv(0xA1, "\x06\x40")))),
  };
  for (const auto& full : inputs) {
    for (size_t n = 0; n <= full.size(); n++) {
      std::string cut = full.substr(0, n);
      std::vector<unsigned char> copy(cut.begin(), cut.end());  // exact size for ASan
      // An empty input is passed as null with length 0, which the readers have to accept.
      const unsigned char* p = copy.empty() ? nullptr : copy.data();
      std::vector<ssl::AltName> names;
      std::vector<plat::String> urls;
      ssl::readSubjectAltNames(p, int(copy.size()), names);
      ssl::readOcspUrls(p, int(copy.size()), urls);
      // Of the three readers this one may throw, and then with kind 10 alone. An exception from
      // the two calls above would fail the test.
      try {
        ssl::readCrlUrls(p, int(copy.size()), urls);
      } catch (ssl::SslException& e) {
        EXPECT_EQ(e.kind(), 10);
      }
    }
  }
}

// A name list built by hand, first node first as in the DER.
struct NameNode {
  std::string oid;
  int tag;
  std::string value;
  // Puts this attribute and the next in one multi-valued RDN, which the text joins with a plus
  // sign.
  bool mergedWithNext = false;
};

// Links mbedtls nodes over the caller's strings without copying, hence the non-const reference:
// mbedtls buffers hold non-const pointers.
std::string nameText(std::vector<NameNode>& nodes) {
  // Sized once at the start, since the nodes point at each other and growing the vector would move
  // them.
  std::vector<mbedtls_x509_name> list(nodes.size());
  for (size_t i = 0; i < nodes.size(); i++) {
    list[i] = {};
    list[i].oid.tag = MBEDTLS_ASN1_OID;
    list[i].oid.len = nodes[i].oid.size();
    list[i].oid.p = reinterpret_cast<unsigned char*>(nodes[i].oid.data());
    list[i].val.tag = nodes[i].tag;
    list[i].val.len = nodes[i].value.size();
    list[i].val.p = reinterpret_cast<unsigned char*>(nodes[i].value.data());
    list[i].next = i + 1 < nodes.size() ? &list[i + 1] : nullptr;
    list[i].next_merged = nodes[i].mergedWithNext;
  }
  // An empty name is a null list and gives the empty text.
  return ssl::distinguishedNameText(list.empty() ? nullptr : list.data()).str();
}

// The output runs backwards through the list, also within a multi-valued RDN: Org then x gives
// CN=x+O=Org. A BMPString or a value with a NUL is written as a number sign and its raw bytes in
// hex, so 0x61 0x00 0x62 becomes #610062.
TEST(X509Readers, DistinguishedNamesAreWrittenLastAttributeFirst) {
  const std::string cn = "\x55\x04\x03", o = "\x55\x04\x0A", c = "\x55\x04\x06";
  const std::string custom = "\x2B\x06\x01\x04\x01\x82\x37\x01";  // 1.3.6.1.4.1.311.1
  const struct {
    const char* name;
    std::vector<NameNode> nodes;
    const char* text;
  } kCases[] = {
      {"order",
       {{c, 19, "DE"}, {o, 12, "Org"}, {cn, 12, "cert.example"}},
       "CN=cert.example,O=Org,C=DE"},
      {"special characters", {{o, 12, "a,b+c;d<e>f\"g\\h"}}, "O=a\\,b\\+c\\;d\\<e\\>f\\\"g\\\\h"},
      {"blank and number sign at the start", {{o, 12, " #a"}, {cn, 12, "#b"}}, "CN=\\#b,O=\\ #a"},
      {"blank at the end, inner ones kept", {{o, 12, "a b "}}, "O=a b\\ "},
      {"multi-valued RDN", {{o, 12, "Org", true}, {cn, 12, "x"}}, "CN=x+O=Org"},
      {"no short name", {{custom, 22, "v"}}, "1.3.6.1.4.1.311.1=v"},
      {"BMPString as hex", {{o, 30, std::string("\x03\xA9\0a", 4)}}, "O=#03a90061"},
      {"NUL inside as hex", {{o, 12, std::string("a\0b", 3)}}, "O=#610062"},
      {"UTF-8 kept", {{o, 12, "\xCE\xA9 Org"}}, "O=\xCE\xA9 Org"},
      {"empty", {}, ""},
  };
  for (auto c2 : kCases) {
    SCOPED_TRACE(c2.name);
    EXPECT_EQ(nameText(c2.nodes), c2.text);
  }
  // 0xC3 opens a two-byte character and the bracket can't be its second byte. A name with bad
  // UTF-8 is refused, where asn1StringText puts in a replacement character.
  std::vector<NameNode> bad = {{o, 12, "\xC3("}};
  try {
    nameText(bad);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "bad UTF-8 in certificate");
  }
}

TEST(X509Readers, OidTextAndStrings) {
  // 0x2A is 40 * 1 + 2, 0x86 0x48 is 6 * 128 + 72 = 840, and 0x86 0xF7 0x0D is 6 * 16384 + 119 *
  // 128 + 13 = 113549.
  std::string oid = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B";
  mbedtls_asn1_buf buf{MBEDTLS_ASN1_OID, oid.size(), reinterpret_cast<unsigned char*>(oid.data())};
  EXPECT_STREQ(ssl::oidToText(buf).get(), "1.2.840.113549.1.1.11");
  // Arcs whose text needs more than 128 bytes.
  std::string longOid = "\x2A";
  // Each group of four bytes is one arc, 33554431. With its dot that's nine characters, so 40 of
  // them and the leading 1.2 make 363.
  for (int i = 0; i < 40; i++)
    longOid += "\x8F\xFF\xFF\x7F";
  mbedtls_asn1_buf big{MBEDTLS_ASN1_OID, longOid.size(),
                       reinterpret_cast<unsigned char*>(longOid.data())};
  // Text that doesn't fit comes back as null, not cut short.
  EXPECT_TRUE(ssl::oidToText(big).isNull());

  const struct {
    int tag;
    std::string value;
    const char* text;  // null: none
  } kStrings[] = {
      {12, "utf8", "utf8"},         {19, "printable", "printable"},
      {22, "ia5", "ia5"},           {30, "bmp", nullptr},
      {20, "teletex", nullptr},     {12, std::string("a\0", 2), nullptr},
      {12, "\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& s : kStrings) {
    SCOPED_TRACE(s.tag);
    // Null for a type that isn't converted (BMPString, TeletexString) and for a NUL in the value.
    // The bad byte 0xFF is replaced by U+FFFD, which is EF BF BD in UTF-8.
    plat::String t = ssl::asn1StringText(s.tag, int(s.value.size()), bytes(s.value));
    if (s.text)
      EXPECT_STREQ(t.get(), s.text);
    else
      EXPECT_TRUE(t.isNull());
  }
}

}  // namespace
