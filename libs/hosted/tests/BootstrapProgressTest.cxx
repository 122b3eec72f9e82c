// The walk's bookkeeping on its own: the stable per-host order, what a
// success, a failure and a newer configuration do to the lists, and the
// check of _HostedDiscoveryOverride.

#include "hosted/BootstrapProgress.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "BootstrapTestSupport.h"
#include "ScopedParam.h"
#include "hosted/BootstrapConfig.h"
#include "hosted/HostedException.h"

namespace {

using hosted::BootstrapConfig;
using hosted::BootstrapProgress;
namespace ht = hosted::testing;

// An unsigned configuration as the built-in package holds one.
BootstrapConfig config(std::vector<std::string> uris, int count, std::string discovery = "") {
  ht::Content c;
  c.bootstrapUris = std::move(uris);
  c.configCount = count;
  c.discoveryUri = std::move(discovery);
  c.withCertificates = false;
  // The chain is passed empty and withCertificates is false, so the content has no certificates
  // entry, and the empty signature makes document() leave the signature key out.
  ht::Bytes doc = ht::document(ht::contentMap(c, ""), {});
  return BootstrapConfig(doc.data(), int(doc.size()), nullptr, nullptr, false);
}

// Three different hosts. A count of n yields n variants per base, "/0" to "/n-1", so 18 gives 54
// entries and 4 gives 12.
const std::vector<std::string> kThree = {"https://a.zel-test.invalid/bootstrap",
                                         "https://b.zel-test.invalid/bootstrap",
                                         "https://c.zel-test.invalid/bootstrap"};

// Lists the pending URIs front to back. nextBootstrap() takes from the back, so the last element
// here is the next one tried.
std::vector<std::string> order(const BootstrapProgress& p) {
  std::vector<std::string> uris;
  for (const auto& e : p.bootstrapToTry()) uris.push_back(e.uri);
  return uris;
}

TEST(BootstrapProgress, OrderIsStablePerHostAndDiffersBetweenHosts) {
  BootstrapConfig builtIn = config(kThree, 18);
  BootstrapProgress first("host-one"), again("host-one"), other("host-two");
  first.addConfig(builtIn);
  again.addConfig(builtIn);
  other.addConfig(builtIn);

  std::vector<std::string> uris = order(first);
  ASSERT_EQ(uris.size(), 54u);
  // The set drops duplicates. Still having 54 members, and holding each base with each variant,
  // shows that the list is a permutation with nothing lost or repeated.
  std::set<std::string> all(uris.begin(), uris.end());
  EXPECT_EQ(all.size(), 54u);
  for (const std::string& base : kThree)
    for (int j = 0; j < 18; j++) EXPECT_TRUE(all.count(base + "/" + std::to_string(j))) << base << j;
  EXPECT_EQ(uris, order(again));
  EXPECT_NE(uris, order(other));
  // Shuffled, not in document order.
  EXPECT_NE(uris.front(), kThree[0] + "/0");
  // The seed comes from the host name alone, which is why two objects for the same host agree
  // above.
  EXPECT_EQ(first.seed(), hosted::fnv1a64("host-one"));
}

TEST(BootstrapProgress, Fnv1aOfKnownTexts) {
  // With no byte to mix in, the empty text gives the hash's starting value.
  EXPECT_EQ(hosted::fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(hosted::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(hosted::fnv1a64("foobar"), 0x85944171f73967e8ull);
}

TEST(BootstrapProgress, FailureDropsEveryVariantOfTheServer) {
  BootstrapProgress p("host-one");
  // One host with two paths, where "boot" is a prefix of "boot2". This tells dropping a server
  // path apart from dropping a host or a bare text prefix.
  p.addConfig(config({"https://a.zel-test.invalid/boot", "https://a.zel-test.invalid/boot2"}, 8));
  std::string taken = p.nextBootstrap(nullptr);
  // The trailing slash is kept: ".../boot/3" becomes ".../boot/". Without it the comparison below
  // would also match the ".../boot2/" entries, which have to stay.
  std::string server = taken.substr(0, taken.rfind('/') + 1);
  // Takes no argument: the failure counts against the URI that nextBootstrap() handed out last.
  p.requestFailed();
  for (const auto& e : p.bootstrapToTry())
    EXPECT_NE(e.uri.compare(0, server.size(), server), 0) << e.uri;
  // Only that server's variants went; the other path's stay.
  EXPECT_EQ(p.bootstrapToTry().size(), 8u);
}

TEST(BootstrapProgress, SuccessDiscardsTheSameVariantElsewhere) {
  BootstrapProgress p("host-one");
  p.addConfig(config(kThree, 4));
  std::string taken = p.nextBootstrap(nullptr);
  std::string variant = taken.substr(taken.rfind('/'));
  p.requestSucceeded();
  // Of the 3 x 4 = 12 entries, the taken one goes, and so does the same variant under the two
  // other bases, which leaves 9.
  EXPECT_EQ(p.bootstrapToTry().size(), 9u);
  for (const auto& e : p.bootstrapToTry()) EXPECT_NE(e.uri.substr(e.uri.rfind('/')), variant);
}

TEST(BootstrapProgress, DiscoveryUriIsHandedOutOnce) {
  BootstrapProgress p("host-one");
  p.addConfig(config(kThree, 1, "https://dsy.zel-test.invalid"));
  ASSERT_FALSE(p.discoveryEmpty());
  EXPECT_EQ(p.nextDiscovery(), "https://dsy.zel-test.invalid");
  // A later configuration naming the same discovery URI must not queue it again once it has been
  // handed out.
  p.addConfig(config(kThree, 1, "https://dsy.zel-test.invalid"));
  EXPECT_TRUE(p.discoveryEmpty());
  EXPECT_EQ(p.maxBackoffSecs(), 300);
}

TEST(BootstrapProgress, PreferredUriIsTakenFirstFromTheNewestGroup) {
  BootstrapProgress p("host-one");
  p.addConfig(config(kThree, 3));
  std::string wanted = kThree[1] + "/2";
  EXPECT_EQ(p.nextBootstrap(wanted.c_str()), wanted);
  // Not pending: the usual last entry.
  std::string last = p.bootstrapToTry().back().uri;
  EXPECT_EQ(p.nextBootstrap(wanted.c_str()), last);
}

TEST(BootstrapProgress, ANewerConfigurationMovesPendingUrisToTheEnd) {
  BootstrapProgress p("host-one");
  p.addConfig(config({kThree[0]}, 2));
  p.addConfig(config({kThree[0], kThree[1]}, 2));
  std::vector<std::string> uris = order(p);
  // The first configuration leaves a/0 and a/1 pending, and the second names them again along with
  // b/0 and b/1. Four entries instead of six show that repeated URIs are moved, not added twice.
  ASSERT_EQ(uris.size(), 4u);
  for (const auto& e : p.bootstrapToTry()) EXPECT_EQ(e.generation, 2);
}

// One value for the override parameter, with the full message expected when it is turned down.
struct OverrideCase {
  const char* value;
  const char* error;  // null: accepted
};
const OverrideCase kOverrides[] = {
    {"https://dsy.zel-test.invalid", nullptr},
    {"http://dsy.zel-test.invalid", "Hosted Bootstrap error: Invalid URI scheme: http://dsy.zel-test.invalid"},
    {"https://dsy.zel-test.invalid/?x=1",
     "Hosted Bootstrap error: Invalid URI query: https://dsy.zel-test.invalid/?x=1"},
    {"https://dsy.zel-test.invalid/#f",
     "Hosted Bootstrap error: Invalid URI query: https://dsy.zel-test.invalid/#f"},
    {"dsy.zel-test.invalid", "Hosted Bootstrap error: Invalid URI scheme: dsy.zel-test.invalid"},
};

TEST(BootstrapProgress, DiscoveryOverrideGetsTheInitialUrisCheck) {
  for (const OverrideCase& c : kOverrides) {
    SCOPED_TRACE(c.value);
    // Set before the BootstrapProgress is made and before addConfig() runs, and scoped to this
    // round of the loop so that the next case starts with its own value.
    zeltest::ScopedParam param("_HostedDiscoveryOverride", c.value);
    ASSERT_TRUE(param.ok());
    BootstrapProgress p("host-one");
    if (!c.error) {
      // The configuration brings its own discovery URI and two variants for each of three bases.
      // An accepted override displaces both: its value is the one discovery URI handed out, and no
      // bootstrap URI is left to try.
      p.addConfig(config(kThree, 2, "https://signed.zel-test.invalid"));
      ASSERT_FALSE(p.discoveryEmpty());
      EXPECT_EQ(p.nextDiscovery(), c.value);
      EXPECT_TRUE(p.discoveryEmpty());
      EXPECT_TRUE(p.bootstrapEmpty());
      continue;
    }
    try {
      p.addConfig(config(kThree, 2));
      ADD_FAILURE() << "accepted";
    } catch (const hosted::HostedException& e) {
      EXPECT_STREQ(e.message(), c.error);
      EXPECT_EQ(e.service(), hosted::kServiceBootstrap);
    }
    // A rejected override must leave nothing behind, not even the URIs of the configuration whose
    // addConfig() threw.
    EXPECT_TRUE(p.discoveryEmpty());
    EXPECT_TRUE(p.bootstrapEmpty());
  }
}

}  // namespace

namespace {

// The order must not depend on where the stream lives or on the process:
// the last four (the first tried) for one host, as a PCG32 written apart
// from ours in Python computes them.
TEST(BootstrapProgress, OrderIsTheSameInEveryProcess) {
  BootstrapProgress p("host-one");
  p.addConfig(config(kThree, 18));
  std::vector<std::string> uris = order(p);
  // The walk starts at the back, so b/4 is the first URI tried for this host, then b/11, c/14 and
  // b/13.
  std::vector<std::string> last(uris.end() - 4, uris.end());
  EXPECT_EQ(last, (std::vector<std::string>{kThree[1] + "/13", kThree[2] + "/14",
                                            kThree[1] + "/11", kThree[1] + "/4"}));
}

}  // namespace
