#pragma once

#include <cstdint>
#include <vector>

#include "plat/String.h"

namespace plat {
class Configuration;
class StringParameter;
}  // namespace plat

// The five parameters of the security policy and the security types they
// give connections of generations 3 and 4.

namespace svr {

inline constexpr const char* kSecurityTypesName = "SecurityTypes";
inline constexpr const char* kReverseSecurityTypesName = "ReverseSecurityTypes";
inline constexpr const char* kEncryptionName = "Encryption";
inline constexpr const char* kAuthenticationName = "Authentication";
inline constexpr const char* kReverseAuthenticationName = "ReverseAuthentication";
// The SecurityTypes value that derives the types from Encryption and
// Authentication.
inline constexpr const char* kAutoSecTypes = "<auto>";

// The parameters, made at static initialisation.
plat::StringParameter& securityTypesParam();
plat::StringParameter& reverseSecurityTypesParam();
plat::StringParameter& encryptionParam();
plat::StringParameter& authenticationParam();
plat::StringParameter& reverseAuthenticationParam();

// Appends the types of one direction: the SecurityTypes text parsed, or
// for "<auto>" the types the Encryption level and the Authentication text
// give.
void policySecTypes(const char* securityTypes, const char* encryption, const char* authentication,
                    std::vector<uint32_t>& list);
// The same with the values of a configuration (incoming connections).
void policySecTypes(const plat::Configuration& config, std::vector<uint32_t>& list);
// The passes of the level (0 ":256+"; 1 ":128+"; 2 ":128+" then "ne"; 3 "ne"
// then ":128+"; 4 "ne"; 5 none).
void autoSecTypes(int level, const char* authentication, std::vector<uint32_t>& list);
// One pass; suffixIndex 0 "ne", 1 ":128+", 2 ":256+".
void appendAutoSecTypes(int suffixIndex, const char* authentication, std::vector<uint32_t>& list);
// The single-step alternatives that security types carry to their methods:
// "None" and available names of methods 1 and 4, in order.
std::vector<plat::String> secTypeMethodNames(const char* authentication);

}  // namespace svr
