#pragma once

#include <vector>

#include "plat/MBuf.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace pubKey {

class PubkeyRevocationChecker;
struct UserPublicKey;

// One key registered for a user. A copy has its own identifiers and name
// and shares the revocation checker.
struct AuthorizedKey {
  plat::MBuf<unsigned char> sha256Id;    // or empty
  plat::MBuf<unsigned char> spkiSha1Id;  // or empty
  plat::String name;                     // label of the key, may be null
  // Named to a viewer that asks for the keys of the key's user.
  bool advertize = false;
  // Null when the key needs no revocation check.
  plat::SharedPtr<PubkeyRevocationChecker> revocationChecker;

  AuthorizedKey();
  AuthorizedKey(const AuthorizedKey& other);
  AuthorizedKey& operator=(const AuthorizedKey& other);
  AuthorizedKey(AuthorizedKey&& other) noexcept;
  AuthorizedKey& operator=(AuthorizedKey&& other) noexcept;
  ~AuthorizedKey();

  // One line of an authorized-keys file (without its terminator); false,
  // leaving this unchanged, when the line is no entry.
  bool parse(const char* line);
  // The line for this entry, without terminator; parses back to the same
  // identifier, flag and (when not null) name.
  plat::String format() const;
  // An entry for a key to enroll: its SHA-256 identifier, name or the key's
  // user name (with "@" and the short host name when it has no "@").
  static AuthorizedKey fromPublicKey(const UserPublicKey& key, const char* name, bool advertize);
};

// The entries of an authorized-keys file, in file order. Raises
// plat::Exception when the file cannot be read ("%s file not found" when it
// or a folder on its path is missing), when a line is too long, or when the
// file, its folder or the folder above that (the account's .zel and home)
// belongs to anyone but the account (ownerUid) or root, may be written by
// group or others, or is a symbolic link. A server running as root opens
// it with the account's file-system identity.
std::vector<AuthorizedKey> readAuthorizedKeys(const char* path, long ownerUid);

}  // namespace pubKey
