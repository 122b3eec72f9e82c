#pragma once

#include "kxauth/SSessionWithPerms.h"

namespace rdr {
class InStream;
}

namespace sysauth {

// printf-style: one line to the system log, authpriv facility, notice.
void syslogAuth(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Where syslogAuth lines go instead of the system log; null: the system
// log again. For tests.
using SyslogAuthSink = void (*)(const char* line);
void setSyslogAuthSink(SyslogAuthSink sink);

// The authenticated session of a system account, with the permissions the
// list in force gives it. Its start and end go to the system log.
class UnixSession : public kxauth::SSessionWithPerms {
 public:
  // An account that has just authenticated with method (e.g. "SystemAuth").
  // A user that is no account raises the account lookup's error.
  UnixSession(const char* user, const char* method);
  // A session handed over by another server process: its transfer form
  // (kxauth::SSessionWithPerms::writeTo), its permissions cut down to what
  // this process's list gives the user.
  explicit UnixSession(rdr::InStream& is);
  ~UnixSession() override;

  // Another system account's session of a further step must be the same
  // account (kxauth::AuthFailure otherwise); its methods are appended, the
  // permissions stay.
  void merge(const kxauth::SSession& other) override;

 private:
  void logStart(bool transferIn);
};

}  // namespace sysauth
