/*
 * Parses LDAP URLs, opens and authenticates connections to a directory, and runs searches that
 * gather attribute values or certificates, calling libldap through the table that api() returns. A
 * connection is ready once its constructor returns: the handle is created, incoming messages are
 * bounded, and open() sets options, encryption and the bind, with saslBind() and its callback
 * saslInteract() doing the SASL part. Searches borrow the connection's handle and do all their
 * work in their constructors, so a search object that exists holds a complete answer.
 * LdapCertSearch runs an LdapAttrSearch and turns its raw values into certificates. The size
 * bounds, the time limit and the Kerberos tool directory are process-wide settings that tests can
 * replace.
 */
#include "pubKey/LdapConnection.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/Sha.h"
#include "io/EndpointUri.h"
#include "io/endpointName.h"
#include "os/LaunchProcess.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/EndOfStream.h"
#include "plat/LogSrc.h"
#include "plat/StrMap.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"
#include "pubKey/LdapApi.h"
#include "rdr/Exception.h"
#include "rdr/FdInStream.h"
#include "rdr/MemOutStream.h"

namespace pubKey {

namespace {

plat::LogSrc connLog("LdapConnection");
plat::LogSrc searchLog("LdapAttrSearch");

// The positions must match the enum below, because the parameter's value is compared with kAuto,
// kStartTls and kNone. The null ends the list.
const char* const kSecurityOptions[] = {"Auto", "StartTLS", "None", nullptr};
enum { kAuto = 0, kStartTls = 1, kNone = 2 };

plat::EnumParameter ldapSecurity(
    "LdapSecurity",
    "Choose LDAP security when not using LDAPS: use signatures with Kerberos and StartTLS with "
    "simple binding (Auto), use StartTLS always (StartTLS), or no encryption (None)",
    "Auto", kSecurityOptions);

// The default is picked once, during static initialization, from the effective user at that
// moment. The variables in it are filled in later by principalName().
plat::StringParameter kerberosUserPrincipalName(
    "KerberosUserPrincipalName",
    "The client principal name for use when authenticating to network services such as LDAP.",
    geteuid() == 0 ? "$MACHINENAME$$" : "$USER");

// A null string here means that no override is set, and toolPath() then uses its built-in
// directory.
plat::String& toolDir() {
  static plat::String dir;
  return dir;
}

// An LDAP server's answers are outside input: one search keeps at most
// this much, whatever the directory sends.
const size_t kMaxValues = 10000;
const size_t kMaxValueBytes = 64u << 20;
// These are the bounds in force, which setLdapSearchBoundsForTests() can change. Searches read
// them as they run, but limitIncoming() reads maxValueBytes once per connection, so a change does
// not reach the message bound of a connection that is already open.
size_t maxValues = kMaxValues;
size_t maxValueBytes = kMaxValueBytes;

// A server's message may announce any length, and the library allocates
// what it announces before reading it: one message gets the bound of a
// whole answer, so a hostile directory cannot make us reserve gigabytes.
void limitIncoming(LdapApi& a, LDAP* ld) {
  // The bound is applied only if the optional ber_sockbuf_ctrl was found and the handle yields its
  // socket buffer; otherwise the connection goes on with the library's own setting.
  Sockbuf* sb = nullptr;
  if (!a.ber_sockbuf_ctrl || a.ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS ||
      !sb)
    return;
  ber_len_t max = maxValueBytes;
  a.ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max);
}

const char* orUnknown(const char* text) {
  return text ? text : "<unknown>";
}

const char* orNull(const char* text) {
  return text ? text : "<null>";
}

// Can throw for as long as the library has not been loaded, so the noexcept callers wrap it in a
// try block unless an earlier call has already succeeded.
LdapApi& api() {
  return LdapApi::get();
}

// The library's text for a code; the exceptions are noexcept, and one made
// before the library could load must not end the process.
const char* errText(int code) noexcept {
  try {
    return orUnknown(api().ldap_err2string(code));
  } catch (...) {
    return "<unknown>";
  }
}

}  // namespace

// --- exceptions

LdapException::LdapException(Bare, int code) noexcept : code(code) {
  // Sets just the code and the type and leaves the message to the derived class, so that
  // LdapOptException can word the code in its own way.
  setType("Ldap");
}

// The library's text and the number follow the formatted message: code 49 gives
// "ldap_search_ext(): Invalid credentials (49)".
LdapException::LdapException(int code, const char* format, ...) noexcept : code(code) {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("Ldap");
  appendf(": %s (%d)", errText(code), code);
}

// Puts the handle's diagnostic message before the code's text, as in "ldap_start_tls_s(): <no
// diagnostic> [Connect error (-11)]". The diagnostic belongs to the last operation on ld, so throw
// this before making another call on the handle.
LdapException::LdapException(LDAP* ld, int code, const char* format, ...) noexcept : code(code) {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  setType("Ldap");
  char* diag = nullptr;
  try {
    // A handle exists only once the library is loaded.
    if (ld) api().ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag);
  } catch (...) {
    diag = nullptr;
  }
  appendf(": %s [%s (%d)]", diag && *diag ? diag : "<no diagnostic>", errText(code), code);
  // This call needs no try block: diag can be non-null only if api() has already succeeded above.
  if (diag) api().ldap_memfree(diag);
}

LdapOptException::LdapOptException(int code, const char* format, ...) noexcept
    : LdapException(Bare{}, code) {
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
  // Option calls return -1 for a failed option, whereas ldap_err2string() reads -1 as an
  // unreachable server, so that value gets its own wording.
  appendf(": %s (%d)", code == -1 ? "bad option" : errText(code), code);
}

// --- URLs

namespace {

// The URL failures carry the endpoint parser's type text.
class UrlInvalid : public plat::Exception {
 public:
  UrlInvalid(const char* format, const char* what) noexcept
      : plat::Exception(plat::kFmt, format, what) {
    setType("EndpointInvalid");
  }
};

}  // namespace

LdapUrl::~LdapUrl() {
  password.assign(nullptr);
}

// Values other than 1 and 2, including the -1 of a URL without a scope, read as "base".
// LdapAttrSearch maps them the same way, so its log line agrees with the request.
const char* ldapScopeName(int scope) {
  switch (scope) {
    case 1:
      return "one";
    case 2:
      return "sub";
    default:
      return "base";
  }
}

// Fills every field anew, so one object can parse several URLs. A bad scheme or scope throws
// midway and leaves the fields partly updated. The query is positional:
// "cn,mail;lang-en?sub?(uid=a)" gives the attributes cn and mail, scope 2 and the filter
// "(uid=a)".
void LdapUrl::parse(const char* text) {
  io::EndpointUri uri;
  uri.parse(text);
  scheme = uri.scheme.empty() ? plat::String("ldap") : uri.scheme;
  user = uri.user;
  authority = uri.host;
  path = uri.path;
  query = uri.query;
  fragment = uri.fragment;
  password.assign(uri.password.get());
  const bool ldaps = strcmp(scheme.str(), "ldaps") == 0;
  if (!ldaps && strcmp(scheme.str(), "ldap") != 0) {
    throw UrlInvalid("Invalid LDAP URI: bad scheme '%s'", scheme.str());
  }
  // Without an authority the host stays empty and the port -1, the value that LdapConnection takes
  // as "no port given".
  host = plat::String();
  port = -1;
  if (!authority.empty()) {
    io::parseEndpoint(authority.str(), host, &port, ldaps ? 636 : 389, 0);
  }
  dn = io::unescapeEndpoint(path.str(), false);
  attributes.clear();
  scope = -1;
  filter = plat::String();
  // The query is split before the filter is unescaped, so an escaped '?' inside a filter is not
  // taken for a separator. The loop pushes at least one part even for an empty query.
  std::vector<std::string> parts;
  std::string q(query.str());
  size_t start = 0;
  for (;;) {
    size_t at = q.find('?', start);
    parts.push_back(q.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  if (!query.empty() && !parts[0].empty()) {
    size_t from = 0;
    for (;;) {
      size_t comma = parts[0].find(',', from);
      std::string item =
          parts[0].substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      // Attribute options are cut off, so "userCertificate;binary" becomes "userCertificate".
      // Without a ';' find() returns npos and the whole item is kept.
      attributes.push_back(item.substr(0, item.find(';')));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  // An absent or empty scope leaves -1, so a caller can tell it from an explicit "base", which
  // gives 0.
  if (parts.size() > 1 && !parts[1].empty()) {
    const char* s = parts[1].c_str();
    if (!strcasecmp(s, "base"))
      scope = 0;
    else if (!strcasecmp(s, "one"))
      scope = 1;
    else if (!strcasecmp(s, "sub"))
      scope = 2;
    else {
      throw UrlInvalid("Invalid LDAP URI: bad scope '%s'", s);
    }
  }
  // Parts after the third, where LDAP URLs carry extensions, are ignored.
  if (parts.size() > 2 && !parts[2].empty()) filter = io::unescapeEndpoint(parts[2].c_str(), false);
}

// --- connections

void setKerberosToolDirForTests(const char* dir) {
  toolDir().assign(dir);
}

namespace {

// Adds the separator only where it is lacking: "/etc/zel" and "klist" give "/etc/zel/klist", and
// an override that already ends in '/' is used as it is.
plat::String toolPath(const char* name) {
  std::string dir(toolDir().isNull() ? "/etc/zel" : toolDir().str());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return plat::String((dir + name).c_str());
}

// Runs a program and waits; its exit status, with standard output and
// error collected into output when asked.
int runTool(const plat::StringList& args, std::string* output) {
  os::LaunchProcess::Params params;
  params.args = args;
  os::LaunchProcess launch(params);
  std::unique_ptr<rdr::FdInStreamOwn> in;
  if (output) {
    // The pipe takes the child's descriptor 1, and descriptor 2 is then made a duplicate of it, so
    // both streams arrive in one sequence. Both steps have to come before start().
    int childFd = 1;
    int readEnd = launch.addPipe(false, childFd);
    launch.redirectDup2(1, 2);
    in = std::make_unique<rdr::FdInStreamOwn>(readEnd);
    in->setTimeout(10000);
  }
  launch.start();
  if (in) {
    // The pipe is drained to its end before the wait. A child that filled the pipe while nobody
    // read it would block on writing and never exit.
    for (;;) {
      try {
        in->check(true, 1);
      } catch (rdr::EndOfStream&) {
        break;
      } catch (rdr::EndOfMsg&) {
        break;
      }
      // The size is tested before the append, so the text can exceed 4096 by up to one buffer.
      // Input past that point is still skipped, to keep the child from blocking.
      size_t n = in->nUnread();
      // The tool's chatter only goes to the log: keep its start.
      if (output->size() < 4096) output->append(reinterpret_cast<const char*>(in->getPtr()), n);
      in->skip(int(n));
    }
  }
  int status = -1;
  launch.wait(&status, -1);
  return status;
}

// Leaves an existing valid ticket alone: "klist -s" prints nothing and answers through its exit
// status. Otherwise "kinit -k" gets a ticket from the keytab, without a password. Failures of
// plat's exception types are logged and not passed on, so the bind that follows decides whether
// the login works.
void ensureTicket(const char* principal) {
  try {
    plat::StringList klist;
    klist.add(toolPath("klist").str());
    klist.add("-s");
    if (runTool(klist, nullptr) == 0) return;
    connLog.writef(100, "Running 'kinit -k %s'", principal);
    plat::StringList kinit;
    kinit.add(toolPath("kinit").str());
    kinit.add("-k");
    kinit.add(principal);
    std::string out;
    if (runTool(kinit, &out) != 0) {
      // Trims the surrounding white space for the log line. Output made of blanks alone has no
      // first character to find and becomes empty.
      size_t b = out.find_first_not_of(" \t\r\n");
      size_t e = out.find_last_not_of(" \t\r\n");
      out = b == std::string::npos ? "" : out.substr(b, e - b + 1);
      connLog.writef(100, "kinit failed: %s", out.c_str());
    }
  } catch (plat::SystemException& e) {
    // Error 2 is ENOENT: a host without the tools is an ordinary case and is logged at level 100,
    // while other launch errors are logged at level 0.
    if (e.errorNumber() == 2)
      connLog.writef(100, "Skipped running kinit: %s", e.message());
    else
      connLog.writef(0, "Failed to run kinit: %s", e.message());
  } catch (plat::Exception& e) {
    connLog.writef(0, "Failed to run kinit: %s", e.message());
  }
}

// Expands the configured principal with three variables. On a host named "web1.lan", HOSTNAME is
// "web1.lan" and MACHINENAME is "WEB1"; USER is the effective user's login name, or empty if the
// user has no passwd entry.
plat::String principalName() {
  // One byte more than gethostname() may fill, and zeroed, so the name is terminated even if it
  // was truncated. A failed call leaves an empty name.
  char host[257] = {};
  if (gethostname(host, 256) != 0) host[0] = 0;
  std::string machine(host);
  machine = machine.substr(0, machine.find('.'));
  for (char& ch : machine)
    ch = char(toupper(static_cast<unsigned char>(ch)));
  const passwd* pw = getpwuid(geteuid());
  plat::StrMap vars;
  vars.set("HOSTNAME", host);
  vars.set("MACHINENAME", machine.c_str());
  vars.set("USER", pw ? pw->pw_name : "");
  plat::DString out;
  plat::expandEnvVars(out, kerberosUserPrincipalName.getTypedValue().str(), &vars, true, true);
  return plat::String(out.str());
}

// Reads a string option into a copy of our own, since the library's string has to be released with
// ldap_memfree(). A failure is logged and gives the same null string as an option that is not set.
plat::String optionText(LDAP* ld, int option, const char* name) {
  char* value = nullptr;
  int rc = api().ldap_get_option(ld, option, &value);
  if (rc != LDAP_OPT_SUCCESS) {
    LdapOptException e(rc, "ldap_get_option(%s)", name);
    connLog.writef(100, "  %s", e.message());
    return plat::String();
  }
  plat::String copy(value);
  if (value) api().ldap_memfree(value);
  return copy;
}

}  // namespace

LdapConnection::LdapConnection(bool ldaps, const char* host, int port, const char* user,
                               const char* password)
    : ldaps_(ldaps), host_(host), port_(port) {
  const int security = ldapSecurity.getTypedValue();
  if (ldaps && security == kStartTls) throw plat::Exception("LDAPS cannot be used with StartTLS");
  std::string address;
  if (host) {
    plat::String ep = io::bracketIpv6Host(host);
    address = std::string(ldaps ? "ldaps" : "ldap") + "://" + ep.str();
    if (port != -1) address += ":" + std::to_string(port);
  }
  const char* shown = host ? address.c_str() : "<default>";
  connLog.writef(100, "Opening LDAP(S) connection to %s", shown);
  LdapApi& a = api();
  int rc = a.ldap_initialize(&ld_, host ? address.c_str() : nullptr);
  if (rc != 0) {
    ld_ = nullptr;
    throw LdapException(rc, "ldap_initialize(%s)", shown);
  }
  // Has to come before open(), whose StartTLS and bind calls read the first answers from the
  // server.
  limitIncoming(a, ld_);
  // The destructor does not run for an object whose constructor throws, so the handle must be
  // released here.
  try {
    open(user, password);
  } catch (...) {
    a.ldap_unbind(ld_);
    ld_ = nullptr;
    throw;
  }
}

LdapConnection::~LdapConnection() {
  if (ld_) api().ldap_unbind(ld_);
}

void LdapConnection::open(const char* user, const char* password) {
  LdapApi& a = api();
  int deref = LDAP_DEREF_ALWAYS;
  int rc = a.ldap_set_option(ld_, LDAP_OPT_DEREF, &deref);
  if (rc != LDAP_OPT_SUCCESS)
    throw LdapOptException(rc, "ldap_set_option(LDAP_OPT_DEREF,LDAP_DEREF_ALWAYS)");
  // The library does not follow referrals itself. References in search answers reach
  // LdapAttrSearch, which does no more than log them.
  rc = a.ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  if (rc != LDAP_OPT_SUCCESS)
    throw LdapOptException(rc, "ldap_set_option(LDAP_OPT_REFERRALS,LDAP_OPT_OFF)");
  // StartTLS and SASL binds both need version 3 of the protocol, so this comes before either.
  int version = LDAP_VERSION3;
  if (a.ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS)
    throw LdapOptException(1, "ldap_set_option(LDAP_OPT_PROTOCOL_VERSION,3)");

  const int security = ldapSecurity.getTypedValue();
  // A null password and an empty one differ: null selects SASL, while an empty one still selects a
  // simple bind, which is refused below. An empty user counts as no user.
  const bool hasUser = user && *user;
  const bool hasPassword = password != nullptr;
  enum { kNoBind, kSimple, kSasl } bind = kNoBind;
  bool startTls = false, raiseSsf = false;
  // Chooses encryption and bind together. With a user, a password means a simple bind and no
  // password means SASL; without a user there is no bind. Auto adds StartTLS whenever a password
  // is given, and asks SASL itself for protection when there is none. For example, Auto with user
  // "GSSAPI" and a null password gives a SASL bind with raiseSsf set and no TLS.
  if (ldaps_) {
    bind = hasUser ? (hasPassword ? kSimple : kSasl) : kNoBind;
  } else if (security == kStartTls) {
    startTls = true;
    bind = hasUser ? (hasPassword ? kSimple : kSasl) : kNoBind;
  } else if (security == kAuto) {
    if (hasPassword) {
      startTls = true;
      bind = hasUser ? kSimple : kNoBind;
    } else if (hasUser) {
      bind = kSasl;
      raiseSsf = true;
    }
  } else {
    bind = hasUser ? (hasPassword ? kSimple : kSasl) : kNoBind;
    if (bind == kSimple) connLog.writef(30, "  Warning, sending LDAP credentials in plaintext");
  }
  // TLS has to be in place before the bind, or the credentials would travel unencrypted. A refused
  // StartTLS throws; there is no fallback to plaintext.
  if (startTls) {
    rc = a.ldap_start_tls_s(ld_, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) throw LdapException(ld_, rc, "ldap_start_tls_s()");
    connLog.writef(100, "  Negotiated StartTLS");
  }
  if (bind == kSimple) {
    // A DN with an empty password is an unauthenticated bind (RFC 4513
    // 5.1.2): a server that allows it answers success and leaves the
    // connection anonymous.
    if (!*password) throw plat::Exception("LDAP simple bind with an empty password refused");
    berval cred;
    cred.bv_len = strlen(password);
    cred.bv_val = const_cast<char*>(password);
    rc = a.ldap_sasl_bind_s(ld_, user, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) throw LdapException(ld_, rc, "ldap_sasl_bind_s(LDAP_SASL_SIMPLE)");
  } else if (bind == kSasl) {
    // For SASL the user argument holds the mechanism's name; the identity comes from the options
    // and the principal that saslBind() reads.
    saslBind(user, ldaps_ || startTls, raiseSsf);
  }
}

void LdapConnection::saslBind(const char* mechanism, bool tls, bool raiseSsf) {
  LdapApi& a = api();
  ber_len_t minSsf = 0;
  bool minRead = true;
  if (raiseSsf) {
    int rc = a.ldap_get_option(ld_, LDAP_OPT_X_SASL_SSF_MIN, &minSsf);
    if (rc != LDAP_OPT_SUCCESS) {
      LdapOptException e(rc, "ldap_get_option(LDAP_OPT_X_SASL_SSF_MIN)");
      connLog.writef(100, "  %s", e.message());
      minSsf = 0;
      minRead = false;
    }
    // Raises a low minimum and keeps a higher one: 0 becomes 56, 128 stays 128. A failure to set
    // the option is only logged, because the strength reached is compared with minSsf after the
    // bind.
    if (minSsf <= 55) {
      minSsf = 56;
      rc = a.ldap_set_option(ld_, LDAP_OPT_X_SASL_SSF_MIN, &minSsf);
      if (rc != LDAP_OPT_SUCCESS) {
        LdapOptException e(rc, "ldap_set_option(LDAP_OPT_X_SASL_SSF_MIN,%lu)",
                           static_cast<unsigned long>(minSsf));
        connLog.writef(100, "  %s", e.message());
      }
    }
  }
  // Must outlive the bind call: saslInteract() hands the library pointers into these strings, not
  // copies.
  detail::SaslDefaults defaults;
  defaults.realm = optionText(ld_, LDAP_OPT_X_SASL_REALM, "LDAP_OPT_X_SASL_REALM");
  defaults.authcid = optionText(ld_, LDAP_OPT_X_SASL_AUTHCID, "LDAP_OPT_X_SASL_AUTHCID");
  defaults.authzid = optionText(ld_, LDAP_OPT_X_SASL_AUTHZID, "LDAP_OPT_X_SASL_AUTHZID");
  plat::String principal;
  try {
    principal = principalName();
  } catch (plat::Exception& e) {
    // A principal naming an unknown variable leaves the library's default.
    connLog.writef(100, "  %s", e.message());
  }
  // The configured principal takes precedence over the library's authentication name; an empty one
  // leaves that name in place.
  if (!principal.empty() && strcmp(principal.str(), defaults.authcid.str()) != 0)
    defaults.authcid = principal;
  // Runs before the bind, because a Kerberos mechanism looks for the ticket during it. Processes
  // that are not root use whatever tickets they already have.
  if (geteuid() == 0) ensureTicket(principal.str());

  int rc = a.ldap_sasl_interactive_bind_s(ld_, nullptr, mechanism, nullptr, nullptr,
                                          LDAP_SASL_QUIET, detail::saslInteract, &defaults);
  if (rc != LDAP_SUCCESS)
    throw LdapException(ld_, rc, "ldap_sasl_interactive_bind_s(%s)", mechanism);
  ber_len_t ssf = 0;
  rc = a.ldap_get_option(ld_, LDAP_OPT_X_SASL_SSF, &ssf);
  if (rc == -1) {
    // libldap answers -1 when the bind installed no SASL security layer
    // (EXTERNAL, or a mechanism over TLS): that is SSF 0, not a failure.
    connLog.writef(100, "  No SASL security layer");
    ssf = 0;
  } else if (rc != LDAP_OPT_SUCCESS) {
    throw LdapOptException(rc, "ldap_get_option(LDAP_OPT_X_SASL_SSF)");
  }
  // Enforces the minimum on what was actually negotiated: under Auto a bind without a security
  // layer fails with "SSF 0 less than 56." With LDAPS, StartTLS or None, raiseSsf is false, minSsf
  // stays 0 and this cannot fail. The hint is added only when the library's own minimum could not
  // be read.
  if (ssf < minSsf) {
    plat::Exception e(plat::kFmt, "SSF %d less than %d.", int(ssf), int(minSsf));
    if (!minRead) e.appendf(" Set LdapSecurity=None to allow insecure LDAP connections.");
    throw e;
  }
  char* name = nullptr;
  rc = a.ldap_get_option(ld_, LDAP_OPT_X_SASL_USERNAME, &name);
  if (rc != LDAP_OPT_SUCCESS) {
    LdapOptException e(rc, "ldap_get_option(LDAP_OPT_X_SASL_USERNAME)");
    connLog.writef(100, "  %s", e.message());
    name = nullptr;
  }
  // The wording reads "TLS-protected" over TLS, "protected" for an SSF above 0 and "not protected"
  // otherwise. A user name that could not be read shows as "<null>" and does not undo the bind.
  connLog.writef(100, "  Authenticated as '%s' via %s, integrity %sprotected (SSF=%d)",
                 orNull(name), mechanism, tls ? "TLS-" : (ssf > 0 ? "" : "not "), int(ssf));
  if (name) a.ldap_memfree(name);
}

namespace detail {

namespace {

// The ids are Cyrus SASL's callback numbers. For an unknown id the result points into buf, so it
// is valid only as long as the caller's buffer; passing the array by reference lets sizeof see all
// 32 bytes.
const char* saslIdName(unsigned long id, char (&buf)[32]) {
  switch (id) {
    case 0x4001:
      return "USER";
    case 0x4002:
      return "AUTHNAME";
    case 0x4003:
      return "LANGUAGE";
    case 0x4007:
      return "CNONCE";
    case 0x4004:
      return "PASS";
    case 0x4005:
      return "ECHOPROMPT";
    case 0x4006:
      return "NOECHOPROMPT";
    case 0x4008:
      return "GETREALM";
    default:
      snprintf(buf, sizeof buf, "[unknown id 0x%lx]", id);
      return buf;
  }
}

}  // namespace

// Answers the library's questions during the bind without prompting anyone. The array ends at id
// 0, and defaultsArg is the SaslDefaults that saslBind() passed. The first question without an
// answer ends the exchange with LDAP_UNAVAILABLE, which makes the bind fail.
int saslInteract(LDAP*, unsigned, void* defaultsArg, void* interactArg) {
  const SaslDefaults* defaults = static_cast<const SaslDefaults*>(defaultsArg);
  for (SaslInteract* in = static_cast<SaslInteract*>(interactArg); in && in->id != 0; ++in) {
    const char* answer = nullptr;
    switch (in->id) {
      case 0x4001:
        // An empty authorization name is a valid answer: it asks for no identity other than the
        // authenticated one. That is why the check below, which turns empty answers into missing
        // ones, leaves this id out.
        answer = defaults && defaults->authzid.get() ? defaults->authzid.get() : "";
        break;
      case 0x4002:
        answer = defaults ? defaults->authcid.get() : nullptr;
        break;
      case 0x4008:
        answer = defaults ? defaults->realm.get() : nullptr;
        break;
      default:
        answer = in->defresult;
    }
    if (in->id != 0x4001 && answer && !*answer) answer = nullptr;
    char idBuf[32];
    // A password asked for is a secret, whatever its source.
    const bool secret = in->id == 0x4004;
    connLog.writef(100,
                   "  SASL requesting %s, returning '%s' (default='%s', prompt='%s', "
                   "challenge='%s')",
                   saslIdName(in->id, idBuf),
                   answer ? (secret ? "<hidden>" : answer) : "<unavailable>",
                   in->defresult ? (secret ? "<hidden>" : in->defresult) : "<null>",
                   orNull(in->prompt), orNull(in->challenge));
    if (!answer) return LDAP_UNAVAILABLE;
    // Stores the pointer alone. The text stays with the defaults or with the library's own
    // defresult, and len leaves out the terminator.
    in->result = answer;
    in->len = unsigned(strlen(answer));
  }
  return 0;
}

}  // namespace detail

// --- searches

void setLdapSearchBoundsForTests(size_t values, size_t bytes) {
  // Zero restores the built-in bound, for each of the two separately.
  maxValues = values ? values : kMaxValues;
  maxValueBytes = bytes ? bytes : kMaxValueBytes;
}

namespace {

// Reads the code that the last operation left on the handle, so call it before another library
// call can replace it.
int resultCode(LDAP* ld) {
  int code = 0;
  api().ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
  return code;
}

// Frees a result chain however the search ends.
struct MsgHolder {
  LDAPMessage* msg = nullptr;
  void reset() {
    if (msg) api().ldap_msgfree(msg);
    msg = nullptr;
  }
  ~MsgHolder() { reset(); }
};

}  // namespace

// Sends one search and reads its messages until the final result arrives. Each entry adds one
// element to dns, and each value of the attribute adds one to values, so the two lists need not
// have the same length. An error, a time-out or an exceeded bound throws, and no partial answer
// reaches the caller.
LdapAttrSearch::LdapAttrSearch(LdapConnection& conn, const char* base, const char* attribute,
                               int scope, const char* filter, int timeLimitSeconds) {
  LdapApi& a = api();
  LDAP* ld = conn.handle();
  searchLog.writef(100, "Beginning LDAP search: %s?%s?%s?%s", base ? base : "", attribute,
                   ldapScopeName(scope), filter ? filter : "");
  const int ldapScope = scope == 2   ? LDAP_SCOPE_SUBTREE
                        : scope == 1 ? LDAP_SCOPE_ONELEVEL
                                     : LDAP_SCOPE_BASE;
  // The library expects a null-terminated list of names; asking for one attribute keeps the others
  // out of the answer.
  char* attrs[2] = {const_cast<char*>(attribute), nullptr};
  timeval limit{timeLimitSeconds, 0};
  int msgid = 0;
  int rc = a.ldap_search_ext(ld, base, ldapScope, filter, attrs, 0, nullptr, nullptr, &limit, -1,
                             &msgid);
  if (rc != LDAP_SUCCESS) throw LdapException(rc, "ldap_search_ext()");
  // A server may return the attribute as "userCertificate;binary" when asked for
  // "userCertificate", so both spellings are accepted, in any letter case.
  const std::string binary = std::string(attribute) + ";binary";
  size_t bytes = 0;
  int entries = 0;
  MsgHolder chain;
  // The limit bounds the whole search: a directory that sends one entry
  // just within each wait would otherwise hold the caller for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds);
  for (;;) {
    // Frees the previous message before ldap_result() overwrites the pointer, which would
    // otherwise leak it.
    chain.reset();
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    // Once the deadline has passed the wait is zero, which makes ldap_result() poll. An answer
    // that has already arrived is still taken, and with none the call returns 0.
    if (left.count() < 0) left = std::chrono::microseconds(0);
    // Splits the remaining time into seconds and microseconds: 2500000 becomes 2 and 500000.
    timeval wait{time_t(left.count() / 1000000), suseconds_t(left.count() % 1000000)};
    // This search's own answers only: one that ended early (a time-out, a
    // bound) leaves the rest of its answers queued on the connection.
    rc = a.ldap_result(ld, msgid, LDAP_MSG_ONE, &wait, &chain.msg);
    if (rc <= 0) {
      int code = resultCode(ld);
      // A time-out need not leave an error on the handle, so a success code is replaced here;
      // otherwise the exception would report success.
      if (rc == 0 && code == LDAP_SUCCESS) code = LDAP_TIMEOUT;
      throw LdapException(ld, code, "ldap_result");
    }
    for (LDAPMessage* m = a.ldap_first_message(ld, chain.msg); m; m = a.ldap_next_message(ld, m)) {
      const int type = a.ldap_msgtype(m);
      if (type == LDAP_RES_SEARCH_ENTRY) {
        ++entries;
        char* dn = a.ldap_get_dn(ld, m);
        if (dn) {
          searchLog.writef(100, "  LDAP search returned entries for object: %s", dn);
        } else {
          LdapException e(resultCode(ld), "LDAP search returned entries for unknown object");
          searchLog.writef(100, "  %s", e.message());
        }
        // Tested before the entry is stored, so dns never exceeds the bound. The DN belongs to the
        // library and is freed by hand on both paths.
        if (dns.size() >= maxValues) {
          if (dn) a.ldap_memfree(dn);
          throw LdapException(LDAP_SIZELIMIT_EXCEEDED, "LDAP search returned too many entries");
        }
        dns.emplace_back(dn ? dn : "<unknown>");
        if (dn) a.ldap_memfree(dn);
        BerElement* cursor = nullptr;
        std::string matched;
        bool any = false;
        for (char* name = a.ldap_first_attribute(ld, m, &cursor); name;
             name = a.ldap_next_attribute(ld, m, cursor)) {
          any = true;
          searchLog.writef(100, "  LDAP search found attribute: %s", name);
          // Keeps the server's own spelling, options included, since the values are fetched by
          // that name below. It is copied because the library's name is freed on the next line.
          if (!strcasecmp(name, attribute) || !strcasecmp(name, binary.c_str())) matched = name;
          a.ldap_memfree(name);
        }
        if (!any) searchLog.writef(100, "  LDAP search found no attributes");
        // The enumeration ends with a null both at the last attribute and on an error, and only
        // the handle's code tells them apart. An error is logged, and a match found before it is
        // still used.
        int code = resultCode(ld);
        if (code != LDAP_SUCCESS) {
          LdapException e(code, "LDAP search entry attributes enumerate");
          searchLog.writef(100, "  %s", e.message());
        }
        if (!matched.empty()) {
          berval** vals = a.ldap_get_values_len(ld, m, matched.c_str());
          if (!vals) {
            LdapException e(resultCode(ld), "LDAP search entry attributes get");
            searchLog.writef(100, "  %s", e.message());
          } else {
            if (!vals[0])
              searchLog.writef(100, "  LDAP values for attribute %s: empty list", matched.c_str());
            for (berval** v = vals; *v; ++v) {
              const size_t len = (*v)->bv_val ? (*v)->bv_len : 0;
              // Written as a subtraction because bytes never exceeds maxValueBytes, so it cannot
              // wrap, whereas adding a huge len to bytes could. With a bound of 1000 and 900 bytes
              // kept, a value of 100 fits and one of 101 throws. The value list and the cursor
              // must be freed before the throw; the message itself is left to MsgHolder.
              if (values.size() >= maxValues || len > maxValueBytes - bytes) {
                a.ldap_value_free_len(vals);
                if (cursor) a.ber_free(cursor, 0);
                throw LdapException(LDAP_SIZELIMIT_EXCEEDED, "LDAP search returned too much data");
              }
              searchLog.writef(100, "  LDAP value for attribute %s: len=%d", matched.c_str(),
                               int(len));
              const uint8_t* p = reinterpret_cast<const uint8_t*>((*v)->bv_val);
              values.emplace_back(p, p + len);
              bytes += len;
            }
            a.ldap_value_free_len(vals);
          }
        }
        // The 0 frees the cursor alone, because the buffer it walks belongs to the message.
        if (cursor) a.ber_free(cursor, 0);
      } else if (type == LDAP_RES_SEARCH_REFERENCE) {
        // References are parsed just for the log, so the work is skipped when level 100 is not
        // being written. A parse error here does not end the search.
        if (searchLog.admits(100) && searchLog.getLevel() >= 100) {
          char** refs = nullptr;
          rc = a.ldap_parse_reference(ld, m, &refs, nullptr, 0);
          if (rc != LDAP_SUCCESS) {
            LdapException e(rc, "ldap_parse_reference()");
            searchLog.writef(0, "%s", e.message());
          } else if (refs) {
            for (char** r = refs; *r; ++r)
              searchLog.writef(100, "  LDAP search returned reference: %s", *r);
            a.ldap_value_free(refs);
          }
        }
      } else if (type == LDAP_RES_SEARCH_RESULT) {
        int code = 0;
        char* matchedDn = nullptr;
        char* error = nullptr;
        // The last argument, 0, tells the library not to free the message, which MsgHolder still
        // owns.
        rc = a.ldap_parse_result(ld, m, &code, &matchedDn, &error, nullptr, nullptr, 0);
        if (rc != LDAP_SUCCESS) throw LdapException(rc, "ldap_parse_result()");
        if (matchedDn && *matchedDn)
          searchLog.writef(100, "  LDAP search returned matched DN portion: %s", matchedDn);
        if (error && *error) searchLog.writef(100, "  LDAP search return error message: %s", error);
        if (matchedDn) a.ldap_memfree(matchedDn);
        if (error) a.ldap_memfree(error);
        // The server's verdict comes after the entries, so even a search that has delivered some
        // fails here if the code is not success. Both strings have been freed by this point.
        if (code != LDAP_SUCCESS) throw LdapException(code, "LDAP search failed");
        searchLog.writef(100, "  LDAP search returned %d entries", entries);
        return;
      } else {
        searchLog.writef(100, "  Unexpected LDAP search result, type=%d", type);
      }
    }
  }
}

namespace {

constexpr int kCertSearchSeconds = 20;
// Atomic so that a test can change it while another thread starts a search; each search reads it
// once.
std::atomic<int> certSearchSeconds{kCertSearchSeconds};

}  // namespace

void setLdapCertSearchTimeLimitForTests(int seconds) {
  certSearchSeconds = seconds > 0 ? seconds : kCertSearchSeconds;
}

// Searches the whole subtree (scope 2) for user or CA certificates in DER form. A value that does
// not parse is logged and left out, so one bad entry does not hide the others.
LdapCertSearch::LdapCertSearch(LdapConnection& conn, const char* base, const char* filter,
                               bool userCerts) {
  LdapAttrSearch search(conn, base, userCerts ? "userCertificate" : "cACertificate", 2, filter,
                        certSearchSeconds.load());
  for (const std::vector<uint8_t>& value : search.values) {
    // The digest serves as a fingerprint for the log and is computed before parsing, so that a
    // rejected value can be identified too. 160 bits fill the 20 bytes.
    crypto::Sha sha(160, true);
    sha.update(value.size(), value.data());
    unsigned char digest[20];
    sha.final(digest, sizeof digest);
    std::unique_ptr<char[]> hex(plat::binToHex(sizeof digest, digest));
    try {
      ssl::SslCertPtr cert = ssl::SslCertificate::fromDer(int(value.size()), value.data());
      searchLog.writef(100, "  Received certificate: subject=\"%s\", issuer=\"%s\", fingerprint=%s",
                       cert->subjectName.str(), cert->issuerName.str(), hex.get());
      certs.push_back(cert);
    } catch (plat::Exception& e) {
      searchLog.writef(100, "  Failed to parse certificate (fingerprint=%s): %s", hex.get(),
                       e.message());
    }
  }
  // Takes over the names of all entries found, including those without a usable certificate, so
  // positions in dns and certs do not correspond.
  dns.swap(search.dns);
}

// --- filters

plat::String escapeFilterValue(const char* text) {
  // Invalid UTF-8 is refused before anything is built; valid multi-byte characters then pass
  // through the loop unchanged.
  if (!plat::isValidUtf8(text)) throw plat::BadUtf8("Bad UTF-8 string");
  std::string out;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    // These characters have a meaning in a filter and become a backslash with two hex digits:
    // "a*(b)" gives "a\2a\28b\29". Escaping the backslash keeps text that already looks like an
    // escape literal. Escape the value alone, not a finished filter, whose own parentheses would
    // be changed too.
    if (c == '(' || c == ')' || c == '*' || c == '\\') {
      char buf[4];
      snprintf(buf, sizeof buf, "\\%02x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return plat::String(out.c_str());
}

}  // namespace pubKey
