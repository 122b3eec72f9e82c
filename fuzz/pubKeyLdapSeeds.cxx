// Seeds of the LDAP URL and filter value harness, each led by its selector
// byte.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds() {
  const std::string url(1, '\0');
  return {
      url + "ldap://dir.example:1389/ou=people,dc=zel?userCertificate;binary?one?%28cn%3Dalice%29",
      url + "ldaps://cn%3Dadmin,dc%3Dzel:s%40cret@dir.example/dc=zel?cn,mail?sub?(uid=x*)",
      url + "ldap://GSSAPI@/dc=zel",
      url + "ldap://[::1]:636/dc=zel??base",
      url + "ldap:///?a?children",
      url + "http://dir.example/",
      url + "dir.example:99999/",
      "\x01" "DOMAIN\\user(x)",
      "\x01" "*)(uid=*",
      "\x01" "J\xc3\xb6rg \xe2\x82\xac",
      "\x01" "bad \xc3",
  };
}
