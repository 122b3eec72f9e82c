#pragma once

// Answers who the user being authorised is, for matching the principals of
// a permission list.

#include <memory>

#include "os/UserGroups.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/String.h"

namespace sysauth {

class NameLookup {
 public:
  virtual ~NameLookup() = default;
  virtual bool isMemberOf(const char* group) = 0;
  // The name denotes the user.
  virtual bool isUser(const char* name) = 0;
  // The user is the account the process runs as (real uid).
  virtual bool isProcessUser() = 0;
};

// Matches by name only: never a group, never the process's account.
class NameLookupBasic : public NameLookup {
 public:
  explicit NameLookupBasic(const char* user);
  bool isMemberOf(const char*) override { return false; }
  // Equal, or equal to the part of the user name before its first '@'.
  bool isUser(const char* name) override;
  bool isProcessUser() override { return false; }

 private:
  plat::String user_;
};

// Matches against the user's account: a name or numeric uid of the same
// account, groups by name or gid. A missing account raises the account
// database's error.
class NameLookupUnix : public NameLookup {
 public:
  explicit NameLookupUnix(const char* user);
  bool isMemberOf(const char* group) override;
  bool isUser(const char* name) override;
  bool isProcessUser() override { return processUser_; }
  const os::UserInfo& account() const { return account_; }

 protected:
  // For the mangled form, which finds the account itself.
  NameLookupUnix() = default;
  void finish();

  os::UserInfo account_;
  bool processUser_ = false;

 private:
  std::unique_ptr<os::UserGroups> groups_;  // made by finish; refers to account_
};

// The same, finding the account through other forms of a realm or domain
// name ("alice@EXAMPLE.ORG", "DOMAIN\alice") when the name is no account.
class NameLookupMangled : public NameLookupUnix {
 public:
  explicit NameLookupMangled(const char* user);
};

// BasicNameSearch: use the mangled lookup, falling back to the basic one.
plat::BoolParameter& basicNameSearchParam();

// The lookup for user (owned by the caller), as BasicNameSearch chooses.
std::unique_ptr<NameLookup> createNameLookup(const char* user);

}  // namespace sysauth
