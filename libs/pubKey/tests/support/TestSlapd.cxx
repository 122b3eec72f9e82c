/*
 * Runs a private slapd as a child process for tests that need a real LDAP server. start() checks
 * the tools and the shared certificates, then launch() fills a fresh temporary directory with
 * configuration and entries, loads them offline with slapadd, forks the server and polls until
 * both TCP ports accept. Setup failures found on the way come back as a null pointer with the
 * reason in why, whereas add() and makeCertificate() throw. The certificates belong to the
 * process; the directory, ports and pid belong to one object, whose destructor ends the child
 * before it deletes the directory.
 */
#include "TestSlapd.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LoopbackPort.h"

// libldap and Cyrus SASL keep process-wide state that they never free, and
// libldap's process-wide TLS context holds the client key in GnuTLS;
// systemLdapLibrary() keeps them mapped so that these frames can be named.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libldap\nleak:liblber\nleak:libsasl2\nleak:libgnutls\nleak:libtasn1\n"
         "leak:libgmp\n";
}
extern "C" const char* __lsan_default_options() {
  // Keeps the leak checker from printing its table of matched suppressions into the test output.
  return "print_suppressions=0";
}

namespace pubkeytest {

namespace {

// The temporary stream is closed at the end of the statement, so the text is on file before the
// next command reads it. A failed write is not reported here.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command with its output collected; its exit status.
int sh(const std::string& command, std::string* output = nullptr) {
  // The parentheses make the redirection cover a whole chain of commands; without them it would
  // apply to the last one only.
  std::string full = "(" + command + ") 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  // Reads to end of file before pclose(), so that a command with much output is not cut off by a
  // closed pipe.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  // A command killed by a signal has no exit status and counts as -1, like a failed popen(), so
  // callers need only compare with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveProgram(const char* path) {
  return access(path, X_OK) == 0;
}

// The process's certificates, made on first use.
struct Certs {
  std::string dir;
  // Empty after success; otherwise the reason, which start() hands on to its caller.
  std::string why;
  Certs() {
    char templ[] = "/tmp/zel-slapd-certs-XXXXXX";
    if (!mkdtemp(templ)) {
      why = "mkdtemp failed";
      return;
    }
    dir = templ;
    std::string out;
    const std::string d = dir;
    // Both authorities carry the same subject name but have different keys. server.pem and
    // rogue.pem come from one request, so they share server.key and their names, and only the
    // signing authority differs. A client that trusts ca.pem thus has to reject rogue.pem by its
    // signature, not by a differing issuer name. The chain stops at the first command that fails.
    const std::string cmd =
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30"
        " -subj /CN=zel-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 30"
        " -subj /CN=zel-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nextendedKeyUsage=serverAuth\\n'"
        " > server.ext"
        " && printf 'extendedKeyUsage=clientAuth\\n' > client.ext"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
        " -subj /CN=localhost"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out server.pem -days 30 -extfile server.ext"
        " && openssl x509 -req -in server.csr -CA other.pem -CAkey other.key -CAcreateserial"
        " -out rogue.pem -days 30 -extfile server.ext"
        " && openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr"
        " -subj /O=zel/CN=client"
        " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
        " -out client.pem -days 30 -extfile client.ext"
        " && chmod 644 *.pem *.key";
    if (sh(cmd, &out) != 0) why = "openssl failed: " + out;
  }
  ~Certs() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Built on the first call and kept until the process exits. A failure is kept too: later calls see
// the same reason and do not try again.
Certs& certs() {
  static Certs c;
  return c;
}

}  // namespace

std::string TestSlapd::caFile() {
  return certs().dir + "/ca.pem";
}
std::string TestSlapd::serverCertFile() {
  return certs().dir + "/server.pem";
}
// Trusting this authority alone makes server.pem fail verification, although the issuer name on it
// matches.
std::string TestSlapd::otherCaFile() {
  return certs().dir + "/other.pem";
}

// The numeric address is one of the names in the server certificate, so StartTLS on this URL can
// pass the host name check.
std::string TestSlapd::url() const {
  return "ldap://127.0.0.1:" + std::to_string(port_);
}
std::string TestSlapd::ldapsUrl() const {
  return "ldaps://127.0.0.1:" + std::to_string(tlsPort_);
}

std::unique_ptr<TestSlapd> TestSlapd::start(std::string& why) {
  return start(Options{}, why);
}

std::unique_ptr<TestSlapd> TestSlapd::start(const Options& options, std::string& why) {
  for (const char* p : {"/usr/sbin/slapd", "/usr/sbin/slapadd", "/usr/bin/ldapadd"}) {
    if (!haveProgram(p)) {
      why = std::string(p) + " missing (Debian packages slapd and ldap-utils)";
      return nullptr;
    }
  }
  if (sh("openssl version") != 0) {
    why = "openssl missing";
    return nullptr;
  }
  // The first use of certs() generates the keys, so it comes after the openssl check, which gives
  // a clearer reason when the tool is absent.
  if (!certs().why.empty() || certs().dir.empty()) {
    why = certs().why;
    return nullptr;
  }
  // The object is owned before launch() runs, so a launch that fails halfway is cleaned up by the
  // destructor.
  std::unique_ptr<TestSlapd> s(new TestSlapd());
  if (!s->launch(options, why)) return nullptr;
  return s;
}

bool TestSlapd::launch(const Options& options, std::string& why) {
  char templ[] = "/tmp/zel-slapd-XXXXXX";
  if (!mkdtemp(templ)) {
    why = "mkdtemp failed";
    return false;
  }
  // Stored at once, since the destructor removes only what dir_ names.
  dir_ = templ;
  port_ = zeltest::freeLoopbackPort();
  tlsPort_ = zeltest::freeLoopbackPort();
  // Neither call holds its port, so the second may return the same number as the first; the two
  // listeners need different ones.
  if (!port_ || !tlsPort_ || port_ == tlsPort_) {
    why = "no free loopback ports";
    return false;
  }
  socket_ = dir_ + "/ldapi";
  // slapd does not create the database directory itself, so it must exist before slapadd runs.
  mkdir((dir_ + "/db").c_str(), 0700);
  const std::string& c = certs().dir;
  std::string accounts;
  if (options.accountSchemas) {
    // OpenLDAP's experimental arc.
    writeFile(dir_ + "/accounts.schema",
              "attributetype ( 1.3.6.1.4.1.4203.666.77.1 NAME 'objectCategory'\n"
              "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
              "attributetype ( 1.3.6.1.4.1.4203.666.77.2 NAME 'userPrincipalName'\n"
              "  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
              "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
              "attributetype ( 1.3.6.1.4.1.4203.666.77.3 NAME 'sAMAccountName'\n"
              "  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
              "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
              "objectclass ( 1.3.6.1.4.1.4203.666.77.4 NAME 'user' SUP inetOrgPerson STRUCTURAL\n"
              "  MAY ( objectCategory $ userPrincipalName $ sAMAccountName ) )\n");
    // The 'user' class derives from inetOrgPerson, so these includes are placed after
    // inetorgperson.schema in the configuration.
    accounts = "include /etc/ldap/schema/nis.schema\ninclude " + dir_ + "/accounts.schema\n";
  }
  // What stands before "database mdb" applies to the whole server, the rest to this database.
  // "TLSVerifyClient allow" asks for a client certificate but goes on without one. The rogue
  // option swaps the certificate alone, because both fit server.key. A size limit of 0 writes no
  // line and leaves the server's default.
  writeFile(dir_ + "/slapd.conf",
            "include /etc/ldap/schema/core.schema\n"
            "include /etc/ldap/schema/cosine.schema\n"
            "include /etc/ldap/schema/inetorgperson.schema\n" +
                accounts +
                "modulepath /usr/lib/ldap\n"
                "moduleload back_mdb\n"
                "pidfile " +
                dir_ +
                "/slapd.pid\n"
                "TLSCACertificateFile " +
                c +
                "/ca.pem\n"
                "TLSCertificateFile " +
                c + (options.rogueCert ? "/rogue.pem\n" : "/server.pem\n") +
                "TLSCertificateKeyFile " + c +
                "/server.key\n"
                "TLSVerifyClient allow\n" +
                std::string(options.allowUnauthenticatedBind ? "allow bind_anon_dn\n" : "") +
                (options.sizeLimit ? "sizelimit " + std::to_string(options.sizeLimit) + "\n"
                                   : std::string()) +
                "database mdb\n"
                "maxsize 10485760\n"
                "suffix \"" +
                suffix() +
                "\"\n"
                "rootdn \"" +
                rootDn() +
                "\"\n"
                "rootpw " +
                rootPassword() +
                "\n"
                "directory " +
                dir_ + "/db\n");
  // Parents come before their children, and blank lines separate the entries. The caller's entries
  // go last, so they can sit below ou=people or ou=cas.
  writeFile(dir_ + "/base.ldif", std::string("dn: ") + suffix() +
                                     "\nobjectClass: dcObject\nobjectClass: organization\n"
                                     "dc: zel\no: zel\n\n"
                                     "dn: ou=people," +
                                     suffix() +
                                     "\nobjectClass: organizationalUnit\nou: people\n\n"
                                     "dn: ou=cas," +
                                     suffix() + "\nobjectClass: organizationalUnit\nou: cas\n\n" +
                                     options.ldif + "\n");
  std::string out;
  // slapadd writes the database files directly, so it has to finish before slapd opens them.
  if (sh("/usr/sbin/slapadd -f " + dir_ + "/slapd.conf -l " + dir_ + "/base.ldif", &out) != 0) {
    why = "slapadd failed: " + out;
    return false;
  }
  // libldap takes its TLS defaults from these variables when it initialises, so they must be set
  // before this process first uses the library. The command-line tools started later inherit them.
  setenv("LDAPTLS_CACERT", caFile().c_str(), 1);
  setenv("LDAPTLS_REQCERT", "demand", 1);
  if (options.clientCert) {
    setenv("LDAPTLS_CERT", (c + "/client.pem").c_str(), 1);
    setenv("LDAPTLS_KEY", (c + "/client.key").c_str(), 1);
  }
  std::string ldapi = "ldapi://";
  for (char ch : socket_)
    ldapi += ch == '/' ? std::string("%2F") : std::string(1, ch);
  const std::string hosts = "ldap://127.0.0.1:" + std::to_string(port_) +
                            "/ ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/ " + ldapi;
  const std::string conf = dir_ + "/slapd.conf";
  const std::string log = dir_ + "/slapd.log";
  pid_t pid = fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // With -d, even at level 0, slapd stays in the foreground. Otherwise it would detach, and the
    // pid from fork() would no longer be the server's.
    execl("/usr/sbin/slapd", "slapd", "-d", "0", "-f", conf.c_str(), "-h", hosts.c_str(),
          static_cast<char*>(nullptr));
    // _exit() skips the static destructors; exit() would run the child's copy of ~Certs and delete
    // the certificates that the parent still uses.
    _exit(127);
  }
  // Recorded before polling, so that a server that never listens is still stopped by the
  // destructor.
  pid_ = pid;
  // Startup takes real time; bounded and generous.
  for (int i = 0; i < 400; ++i) {
    // Both listeners must accept, or a test could reach the LDAPS port too early. With 400 rounds
    // of 25 ms the waits add up to 10 seconds.
    if (zeltest::acceptsOnLoopback(port_) && zeltest::acceptsOnLoopback(tlsPort_)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child has been reaped here, so its pid may be reused; clearing it keeps the destructor
      // from signalling another process.
      pid_ = -1;
      why = "slapd exited: " + readFile(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  why = "slapd did not listen: " + readFile(log);
  return false;
}

TestSlapd::~TestSlapd() {
  if (pid_ > 0) {
    // A stopped process does not act on SIGTERM until it continues, so without this the wait below
    // would never return.
    if (paused_) kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

// Binds as the root DN over the plain port and waits for ldapadd, so the entries can be searched
// on return. The root password is not quoted for the shell and has to be a single plain word.
void TestSlapd::add(const std::string& ldif) {
  const std::string file = dir_ + "/add.ldif";
  writeFile(file, ldif + "\n");
  std::string out;
  if (sh("/usr/bin/ldapadd -x -H " + url() + " -D '" + rootDn() + "' -w " + rootPassword() +
             " -f " + file,
         &out) != 0)
    throw std::runtime_error("ldapadd failed: " + out);
}

namespace {

// Every thread of pid has stopped: kill() returns before the signal has
// taken each of them, and a thread still running could answer meanwhile.
bool allThreadsStopped(pid_t pid) {
  // With the error code a vanished process ends the loop instead of throwing, and the result is
  // then false.
  std::error_code ec;
  bool any = false;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    std::getline(in, line);
    // The state follows the parenthesised name, which may hold blanks.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    if (state != 'T' && state != 't') return false;
    any = true;
  }
  return any && !ec;
}

}  // namespace

// The kernel still completes connections to the listening ports while the process is stopped, so
// clients meet silence and not a refusal. The wait is limited to 500 rounds of 10 ms, about 5
// seconds, and then returns in any case.
void TestSlapd::pause() {
  if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return;
  paused_ = true;
  for (int i = 0; i < 500 && !allThreadsStopped(pid_); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TestSlapd::resume() {
  // If the signal fails, paused_ stays set and the destructor sends SIGCONT once more.
  if (pid_ > 0 && kill(pid_, SIGCONT) == 0) paused_ = false;
}

// Returns a self-signed P-256 certificate in DER form. The subject is in openssl's /CN=name form
// and must not contain a single quote, which would end the shell quoting.
std::vector<uint8_t> TestSlapd::makeCertificate(const std::string& subject) {
  char templ[] = "/tmp/zel-slapd-cert-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  const std::string d = templ;
  std::string out;
  int rc = sh("cd " + d +
                  " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256"
                  " -nodes -keyout k.pem -outform DER -out c.der -days 30 -subj '" +
                  subject + "'",
              &out);
  // Read before the directory goes; the status is checked only afterwards, so the directory is
  // removed on failure too.
  std::string der = readFile(d + "/c.der");
  std::filesystem::remove_all(d);
  if (rc != 0) throw std::runtime_error("openssl failed: " + out);
  return std::vector<uint8_t>(der.begin(), der.end());
}

// The double colon tells LDIF that the value is base64. The result is one unfolded line without a
// newline, so the caller adds the line break.
std::string TestSlapd::ldifBinary(const std::string& attr, const std::vector<uint8_t>& value) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b;
  size_t i = 0;
  // Each three bytes form 24 bits, cut into four groups of six: 01 02 03 becomes "AQID". Writing i
  // + 2 < size() avoids the unsigned wrap that size() - 2 would have on short input.
  for (; i + 2 < value.size(); i += 3) {
    uint32_t v = (value[i] << 16) | (value[i + 1] << 8) | value[i + 2];
    for (int s = 18; s >= 0; s -= 6)
      b += k[(v >> s) & 63];
  }
  // One byte left over gives two characters and two pads, so 01 becomes "AQ=="; two bytes, 01 02,
  // give "AQI=".
  if (i + 1 == value.size()) {
    uint32_t v = value[i] << 16;
    b += k[(v >> 18) & 63];
    b += k[(v >> 12) & 63];
    b += "==";
  } else if (i + 2 == value.size()) {
    uint32_t v = (value[i] << 16) | (value[i + 1] << 8);
    b += k[(v >> 18) & 63];
    b += k[(v >> 12) & 63];
    b += k[(v >> 6) & 63];
    b += '=';
  }
  return attr + ":: " + b;
}

std::string TestSlapd::systemLdapLibrary() {
  for (const char* name : {"libldap.so.2", "libldap-2.5.so.0", "libldap.so"}) {
    // RTLD_NODELETE keeps the library mapped after dlclose(), which the leak suppressions by
    // library name rely on at exit.
    void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) continue;
    void* fn = dlsym(h, "ldap_initialize");
    Dl_info info{};
    std::string path;
    // The address of a known function leads to the file that the loader really chose, and
    // canonical() then resolves its symbolic links.
    if (fn && dladdr(fn, &info) && info.dli_fname)
      path = std::filesystem::canonical(info.dli_fname).string();
    dlclose(h);
    if (!path.empty()) return path;
  }
  return "";
}

bool TestSlapd::linkLdapLib(const std::string& dir) {
  const std::string lib = systemLdapLibrary();
  if (lib.empty()) return false;
  const std::string link = dir + "/ldaplib";
  // symlink() fails if the name exists, so an earlier link is removed first; having none to remove
  // is no error.
  unlink(link.c_str());
  return symlink(lib.c_str(), link.c_str()) == 0;
}

}  // namespace pubkeytest
