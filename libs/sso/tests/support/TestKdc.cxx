#include "TestKdc.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "LoopbackPort.h"

namespace ssotest {

namespace {

const char* const kPrograms[] = {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util",
                                 "/usr/sbin/kadmin.local"};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string realmBlock(const std::string& dir, const std::string& realm) {
  std::string base = dir + "/" + realm;
  return "  " + realm + " = {\n    database_name = " + base + ".db\n    key_stash_file = " + base +
         ".stash\n    acl_file = " + dir + "/kadm5.acl\n    max_life = 10h\n" +
         "    max_renewable_life = 0\n    supported_enctypes = aes256-cts-hmac-sha1-96:normal\n" +
         "  }\n";
}

std::string gssText(OM_uint32 major, OM_uint32 minor) {
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {
    OM_uint32 code = pass ? minor : major, ctx = 0, m = 0;
    if (pass && !minor) break;
    gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
    gss_display_status(&m, code, pass ? GSS_C_MECH_CODE : GSS_C_GSS_CODE, GSS_C_NO_OID, &ctx, &b);
    if (!out.empty()) out += ": ";
    out.append(static_cast<const char*>(b.value), b.length);
    gss_release_buffer(&m, &b);
  }
  return out;
}

}  // namespace

std::unique_ptr<TestKdc> TestKdc::startWith(const std::function<void(TestKdc&)>& principals,
                                            std::string& why) {
  std::unique_ptr<TestKdc> kdc = start(why);
  if (!kdc) return nullptr;
  try {
    principals(*kdc);
  } catch (std::exception& e) {
    why = e.what();
    return nullptr;
  }
  return kdc;
}

std::unique_ptr<TestKdc> TestKdc::start(std::string& why) {
  for (const char* p : kPrograms) {
    if (access(p, X_OK) != 0) {
      why = std::string(p) + " is missing (Debian's krb5-kdc and krb5-admin-server)";
      return nullptr;
    }
  }
  std::unique_ptr<TestKdc> kdc(new TestKdc);
  char templ[] = "/tmp/zel-kdc-XXXXXX";
  if (!mkdtemp(templ)) {
    why = "mkdtemp failed";
    return nullptr;
  }
  kdc->dir_ = templ;
  // The configuration must be readable by the users whose identity the
  // acceptor takes while it stores their credentials, as /etc/krb5.conf is.
  chmod(templ, 0755);
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  kdc->host_ = host;
  try {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (kdc->launch(why)) return kdc;
    }
  } catch (std::exception& e) {
    why = e.what();
  }
  return nullptr;
}

bool TestKdc::launch(std::string& why) {
  port_ = zeltest::freeLoopbackPort();
  if (!port_) {
    why = "no free loopback port";
    return false;
  }
  const std::string p = std::to_string(port_);
  writeFile(dir_ + "/krb5.conf",
            "[libdefaults]\n  default_realm = " + realm_ +
                "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n  rdns = false\n"
                "  udp_preference_limit = 1\n  clockskew = 1\n  default_ccache_name = FILE:" +
                dir_ + "/ccache_default\n[realms]\n  " + realm_ + " = {\n    kdc = 127.0.0.1:" + p +
                "\n  }\n  " + foreign_ + " = {\n    kdc = 127.0.0.1:" + p + "\n  }\n");
  writeFile(dir_ + "/kdc.conf", "[kdcdefaults]\n  kdc_ports = " + p + "\n  kdc_tcp_ports = " + p +
                                    "\n[realms]\n" + realmBlock(dir_, realm_) +
                                    realmBlock(dir_, foreign_) + "[logging]\n  kdc = FILE:" + dir_ +
                                    "/kdc.log\n");
  writeFile(dir_ + "/kadm5.acl", "");
  chmod((dir_ + "/krb5.conf").c_str(), 0644);
  mkdir((dir_ + "/rcache").c_str(), 0700);
  if (savedEnv_.empty()) {
    const std::pair<const char*, std::string> vars[] = {
        {"KRB5_CONFIG", dir_ + "/krb5.conf"},
        {"KRB5_KDC_PROFILE", dir_ + "/kdc.conf"},
        {"KRB5_KTNAME", "FILE:" + dir_ + "/server.keytab"},
        {"KRB5RCACHEDIR", dir_ + "/rcache"},
        {"KRB5CCNAME", "FILE:" + dir_ + "/ccache_default"},
        {"KRB5_TRACE", ""},
    };
    for (auto& [name, value] : vars) {
      const char* old = getenv(name);
      savedEnv_.emplace_back(name, old ? old : std::string("\x01"));
      if (value.empty())
        unsetenv(name);
      else
        setenv(name, value.c_str(), 1);
    }
    for (const std::string& r : {realm_, foreign_}) {
      std::string out;
      if (run({"/usr/sbin/kdb5_util", "-r", r, "create", "-s", "-P", "zel-master"}, &out) != 0) {
        why = "kdb5_util create failed: " + out;
        throw std::runtime_error(why);
      }
      // One key for the trust, the same in both realms: its salt is made
      // of the principal's name, which is the same too.
      kadmin(r, "addprinc -pw zel-cross krbtgt/" + realm_ + "@" + foreign_);
    }
    kadmin(realm_, "addprinc -randkey " + serviceName());
    kadmin(realm_, "ktadd -k " + dir_ + "/server.keytab " + serviceName());
  }
  pid_t pid = fork();
  if (pid < 0) {
    why = "fork failed";
    return false;
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl("/usr/sbin/krb5kdc", "krb5kdc", "-n", "-r", realm_.c_str(), "-r", foreign_.c_str(), "-P",
          (dir_ + "/kdc.pid").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  kdcPid_ = pid;
  // A daemon starting: bounded and generous.
  for (int i = 0; i < 200; ++i) {
    if (zeltest::acceptsOnLoopback(port_)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      kdcPid_ = -1;
      std::ifstream log(dir_ + "/kdc.log");
      why = "krb5kdc exited: " + std::string(std::istreambuf_iterator<char>(log), {});
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  kdcPid_ = -1;
  why = "krb5kdc did not listen on port " + p;
  return false;
}

TestKdc::~TestKdc() {
  if (kdcPid_ > 0) {
    kill(kdcPid_, SIGTERM);
    waitpid(kdcPid_, nullptr, 0);
  }
  for (auto& [name, value] : savedEnv_) {
    if (value == "\x01")
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string TestKdc::serviceName() const {
  return "HOST/" + host_;
}

std::string TestKdc::servicePrincipal() const {
  return serviceName() + "@" + realm_;
}

int TestKdc::run(const std::vector<std::string>& argv, std::string* output) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
    out.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestKdc::kadmin(const std::string& realm, const std::string& query) {
  std::string out;
  if (run({"/usr/sbin/kadmin.local", "-r", realm, "-q", query}, &out) != 0 ||
      out.find("rror") != std::string::npos)
    throw std::runtime_error("kadmin.local " + query + ": " + out);
  return out;
}

void TestKdc::addPrincipal(const std::string& name, const std::string& password,
                           const std::string& maxLife) {
  std::string realm = realm_;
  size_t at = name.find('@');
  if (at != std::string::npos) realm = name.substr(at + 1);
  std::string query = "addprinc -pw " + password;
  if (!maxLife.empty()) query += " -maxlife \"" + maxLife + "\"";
  kadmin(realm, query + " " + name);
}

void TestKdc::addServicePrincipal(const std::string& name) {
  kadmin(realm_, "addprinc -randkey " + name);
}

std::string TestKdc::kinit(const std::string& principal, const std::string& password,
                           bool forwardable, int lifetime) {
  std::string cache = "FILE:" + dir_ + "/cc_" + std::to_string(++ccaches_);
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx)) throw std::runtime_error("krb5_init_context failed");
  krb5_principal client = nullptr;
  krb5_ccache cc = nullptr;
  krb5_get_init_creds_opt* opt = nullptr;
  krb5_creds creds{};
  bool haveCreds = false;
  std::string failure;
  auto fail = [&](const char* op, krb5_error_code code) {
    const char* text = krb5_get_error_message(ctx, code);
    failure = std::string(op) + ": " + text;
    krb5_free_error_message(ctx, text);
  };
  if (krb5_error_code c = krb5_parse_name(ctx, principal.c_str(), &client)) {
    fail("parse_name", c);
  } else if ((c = krb5_get_init_creds_opt_alloc(ctx, &opt))) {
    fail("opt_alloc", c);
  } else {
    krb5_get_init_creds_opt_set_forwardable(opt, forwardable ? 1 : 0);
    if (lifetime > 0) krb5_get_init_creds_opt_set_tkt_life(opt, lifetime);
    if ((c = krb5_get_init_creds_password(ctx, &creds, client, password.c_str(), nullptr, nullptr,
                                          0, nullptr, opt))) {
      fail("get_init_creds_password", c);
    } else {
      haveCreds = true;
      if ((c = krb5_cc_resolve(ctx, cache.c_str(), &cc)) ||
          (c = krb5_cc_initialize(ctx, cc, client)) || (c = krb5_cc_store_cred(ctx, cc, &creds)))
        fail("ccache", c);
    }
  }
  if (cc) krb5_cc_close(ctx, cc);
  if (haveCreds) krb5_free_cred_contents(ctx, &creds);
  if (opt) krb5_get_init_creds_opt_free(ctx, opt);
  if (client) krb5_free_principal(ctx, client);
  krb5_free_context(ctx);
  if (!failure.empty()) throw std::runtime_error("kinit " + principal + ": " + failure);
  return cache;
}

std::string TestKdc::systemGssLibrary() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&gss_accept_sec_context), &info) || !info.dli_fname)
    return "";
  std::error_code ec;
  std::string real = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : real;
}

bool TestKdc::linkSsoLib(const std::string& dir) {
  std::string library = systemGssLibrary();
  return !library.empty() && symlink(library.c_str(), (dir + "/ssolib").c_str()) == 0;
}

struct Initiator::Impl {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 flags = 0;
};

Initiator::Initiator(const std::string& ccache, const std::string& target, bool delegate)
    : impl_(new Impl) {
  OM_uint32 minor = 0;
  gss_buffer_desc name{target.size(), const_cast<char*>(target.data())};
  OM_uint32 major = gss_import_name(&minor, &name, GSS_KRB5_NT_PRINCIPAL_NAME, &impl_->target);
  if (GSS_ERROR(major)) throw std::runtime_error("gss_import_name: " + gssText(major, minor));
  gss_key_value_element_desc element{"ccache", ccache.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_OID_set_desc mechs{1, const_cast<gss_OID>(gss_mech_krb5)};
  major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                &store, &impl_->cred, nullptr, nullptr);
  if (GSS_ERROR(major)) throw std::runtime_error("gss_acquire_cred_from: " + gssText(major, minor));
  impl_->flags = GSS_C_MUTUAL_FLAG | (delegate ? GSS_C_DELEG_FLAG : 0);
}

Initiator::~Initiator() {
  OM_uint32 minor = 0;
  if (impl_->ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &impl_->ctx, nullptr);
  if (impl_->cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &impl_->cred);
  if (impl_->target != GSS_C_NO_NAME) gss_release_name(&minor, &impl_->target);
}

std::vector<uint8_t> Initiator::step(const std::vector<uint8_t>& reply) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{reply.size(), const_cast<uint8_t*>(reply.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 major = gss_init_sec_context(
      &minor, impl_->cred, &impl_->ctx, impl_->target, const_cast<gss_OID>(gss_mech_krb5),
      impl_->flags, 0, GSS_C_NO_CHANNEL_BINDINGS, reply.empty() ? GSS_C_NO_BUFFER : &in, nullptr,
      &out, nullptr, nullptr);
  std::vector<uint8_t> token(static_cast<uint8_t*>(out.value),
                             static_cast<uint8_t*>(out.value) + (out.value ? out.length : 0));
  gss_release_buffer(&minor, &out);
  if (GSS_ERROR(major)) throw std::runtime_error("gss_init_sec_context: " + gssText(major, minor));
  complete_ = major == GSS_S_COMPLETE;
  return token;
}

}  // namespace ssotest
