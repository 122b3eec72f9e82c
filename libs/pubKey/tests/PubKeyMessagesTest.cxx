// The built-in texts of public-key login: every key in the five languages,
// English word for word, and the others with the English placeholders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "pubKey/pubKeyMessages.h"

namespace {

struct Text {
  const char* key;
  const char* english;
};
const Text kTexts[] = {
    {"pubKey_auth_cert_revoked",
     "Authentication is denied because the certificate has been revoked"},
    {"pubKey_event_err_notconfigured_desc",
     "Kovalt Server is set to use certificate/smartcard authentication using an LDAP certificate "
     "store, but a suitable libldap-compatible library has not been referenced."},
    {"pubKey_event_err_notconfigured_sol",
     "Please visit our web site to find out how to reference a lidblap-compatible library, and "
     "other operations you may need to perform to set up LDAP-based certificate authentication "
     "correctly."},
    {"pubKey_event_err_notconfigured_title", "Certificate authentication is not set up correctly"},
    {"pubKey_optsec",
     "Registered users are transparently authenticated by a certificate they own, either on a "
     "smartcard or in a store on the connecting device."},
    {"pubKey_optsec_domain",
     "This computer must be joined to a domain. The certificate should contain a user name, "
     "which must match a user in Active Directory."},
    {"pubKey_optsec_symlink",
     "You must also create a symlink from %S to your libldap-compatible library."},
    {"pubKey_param_kerberosuserprincipalname",
     "The client principal name for use when authenticating to network services such as LDAP."},
    {"pubKey_param_keyfiles_unix",
     "Allow users to self-enroll their public keys in their $HOME/.zel/authorizedKeys file"},
    {"pubKey_param_keyfiles_win",
     "Allow users to self-enroll their public keys in their "
     "\"%%USERPROFILE%%\\AppData\\Local\\Kovalt\\authorizedKeys\" file"},
    {"pubKey_param_keymacpairing",
     "Allow users to self-enroll their public keys via macOS token pairing"},
    {"pubKey_param_ldapcrllimit", "The maximum size in bytes for downloaded CRLs."},
    {"pubKey_param_ldaphost",
     "URL of the LDAP server used for authenticating user public keys, of the form "
     "\"ldap[s]://[credentials@][host]/[search-base]\".  If the host or base is left empty, the "
     "system default will be used.  Specify \"GSSAPI@\" for Kerberos authentication, "
     "\"binddn:password@\" for a simple bind, or no credentials for anonymous access."},
    {"pubKey_param_ldapintermediate",
     "Optional URL containing intermediate certificates for user public keys.  \"file://\" and "
     "\"ldap://\" are supported, or \"enterprise://\" (Windows)."},
    {"pubKey_param_ldapnamemapping",
     "Choose 'ActiveDirectory' to perform LDAP name mapping using "
     "userPrincipalName/sAMAccountName attributes, or 'RFC2307' to use POSIX uid/uidNumber "
     "attributes (which may also be enabled in Active Directory)"},
    {"pubKey_param_ldaprevocation",
     "Choose 'Enforce' to strictly check revocation for user certificates fetched from LDAP (or "
     "'EnforceOcsp' to disallow fallback to CRLs if OCSP fetching fails), 'CheckIfAvailable' to "
     "allow the certificate if downloading the CRL/OCSP response fails, or 'Ignore' to bypass "
     "revocation checking."},
    {"pubKey_param_ldapsecurity",
     "Choose LDAP security when not using LDAPS: use signatures with Kerberos and StartTLS with "
     "simple binding (Auto), use StartTLS always (StartTLS), or no encryption (None)"},
    {"pubKey_param_ldaptrust",
     "URL containing the trusted root certificates for authenticating user public keys.  "
     "\"file://\" and \"ldap://\" are supported, or \"enterprise://\" (Windows)."},
};

// "%S", "%1$S", "%%" and the like, sorted.
std::vector<std::string> placeholders(const std::string& text) {
  static const std::regex kPlaceholder("%(?:[0-9]+\\$)?[A-Za-z%]");
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), kPlaceholder), end; it != end; ++it)
    out.push_back(it->str());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PubKeyMessages, EveryKeyInEveryLanguageWithTheEnglishPlaceholders) {
  pubKey::registerMessages();
  pubKey::registerMessages();  // later calls only count
  const char* const kLocales[] = {"de_DE", "es_ES", "fr_FR", "pt_BR"};
  for (const Text& t : kTexts) {
    SCOPED_TRACE(t.key);
    // Texts with placeholders are looked up raw; a key is only ever looked
    // up one way in a process.
    const bool raw = strchr(t.english, '%') != nullptr;
    {
      loc::LocaleSetter setter("en_US");
      const char* text = loc::findTranslation(t.key, raw);
      ASSERT_TRUE(text);
      EXPECT_STREQ(text, t.english);
    }
    for (const char* locale : kLocales) {
      SCOPED_TRACE(locale);
      loc::LocaleSetter setter(locale);
      const char* text = loc::findTranslation(t.key, raw);
      ASSERT_TRUE(text);
      EXPECT_STRNE(text, t.english);
      EXPECT_EQ(placeholders(text), placeholders(t.english)) << text;
    }
  }
}

}  // namespace
