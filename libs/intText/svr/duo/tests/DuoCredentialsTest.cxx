// The reader of DuoCredentials: which texts give keys and host, and which
// count as not configured.

#include "intText/svr/duo/DuoCredentials.h"

#include <gtest/gtest.h>

namespace {

TEST(DuoCredentials, ReadsKeysAndLowerCaseHost) {
  struct Case {
    const char* text;
    const char* integrationKey;  // null: refused
    const char* secretKey;
    const char* host;
  };
  const Case kCases[] = {
      {"https://DIWJ8X6A:Zh5eGmUq@api-XXXX.duosecurity.com", "DIWJ8X6A", "Zh5eGmUq",
       "api-xxxx.duosecurity.com"},
      {"HTTPS://ik:sk@Api.Example:8443/ignored?q=1#f", "ik", "sk", "api.example:8443"},
      {"ik:sk@host", "ik", "sk", "host"},
      {"https://i%2Fk:s%3Ak%40%25@host", "i/k", "s:k@%", "host"},
      {"https://ik:sk@[2001:db8::1]:443", "ik", "sk", "[2001:db8::1]:443"},
      {"https://ik:sk@h@x", "ik", "sk", "h@x"},
      {"", nullptr, nullptr, nullptr},
      {"https://api.example", nullptr, nullptr, nullptr},
      {"https://ik@host", nullptr, nullptr, nullptr},
      {"https://ik:@host", nullptr, nullptr, nullptr},
      {"https://:sk@host", nullptr, nullptr, nullptr},
      {"https://ik:sk@", nullptr, nullptr, nullptr},
      {"https://ik:sk@/path", nullptr, nullptr, nullptr},
      {"https://ik:s:k@host", nullptr, nullptr, nullptr},
      {"https://ik:s%zzk@host", nullptr, nullptr, nullptr},
      {"https://ik:sk%4@host", nullptr, nullptr, nullptr},
      {"https://ik:s%00k@host", nullptr, nullptr, nullptr},
      {"https://ik:sk@[::1", nullptr, nullptr, nullptr},
      {"https://host/ik:sk@x", nullptr, nullptr, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    intText::DuoCredentials creds;
    creds.host = "stale";
    bool ok = creds.read(c.text);
    EXPECT_EQ(ok, c.integrationKey != nullptr);
    if (c.integrationKey) {
      EXPECT_STREQ(creds.integrationKey.str(), c.integrationKey);
      EXPECT_STREQ(creds.secretKey.str(), c.secretKey);
      EXPECT_EQ(creds.host, c.host);
    } else {
      EXPECT_TRUE(creds.integrationKey.empty());
      EXPECT_TRUE(creds.secretKey.empty());
      EXPECT_EQ(creds.host, "");
    }
  }
}

}  // namespace
