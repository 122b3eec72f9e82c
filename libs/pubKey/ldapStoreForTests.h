#pragma once

// Test seams of the LDAP key store.

namespace pubKey {

// The host's full name that the directory defaults are made from instead
// of the machine's own (null: the machine's again).
void setFullHostNameForTests(const char* name);

}  // namespace pubKey
