/*
 * Exercises the codec registry with scripted factories, from adding and removing codecs to offers,
 * answers and the choice of a format for a capture. The factories append to a shared log, so a
 * test can check which codecs were asked and in what order, not just the result. One test works on
 * the process-wide registry and has to leave it as it found it; the others build a registry of
 * their own, so nothing carries over between them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "aud/AudioFormat.h"
#include "plat/Exception.h"
#include "rtp/AudioEncoderFactory.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/SdpMedia.h"

namespace {

// A codec whose answers come from its table: it offers one format with its
// own name, answers with its tag as fmtp, and matches the clock rates it is
// given (good for the first one only). Every call is logged.
class ScriptedFactory : public rtp::AudioEncoderFactory, public rtp::AudioCodecInfo {
 public:
  // The order of rates matters: match() calls only the entry at index 0 good. The log is kept as a
  // pointer and has to outlive the factory. A null name makes a codec without a name.
  ScriptedFactory(const char* name, std::string tag, std::vector<int> rates,
                  std::vector<std::string>* log)
      : name_(name), tag_(std::move(tag)), rates_(std::move(rates)), log_(log) {}

  const char* getName() const override { return name_; }
  const rtp::AudioCodecInfo& getCodecInfo() const override { return *this; }
  void addOffer(rtp::SdpMedia& media, int& pt, const aud::AudioFormat*) const override {
    log_->push_back("offer " + tag_);
    media.formats.push_back(rtp::MediaFormat{pt++, 8000, encodingName(), std::nullopt, tag_});
  }
  // The answer takes its clock rate from the remote format but its payload type from pt, which
  // moves on by one. The rate is not checked against rates_ here.
  void addAnswer(const rtp::MediaFormat& remote, rtp::SdpMedia& media, int& pt) const override {
    log_->push_back("answer " + tag_);
    media.formats.push_back(
        rtp::MediaFormat{pt++, remote.clockRate, encodingName(), std::nullopt, tag_});
  }
  // Both out and good may be null. When no rate fits, neither is written, so a caller sees the
  // values it put there; on a match only the fmtp of out changes.
  bool match(const rtp::MediaFormat& remote, rtp::MediaFormat* out, const aud::AudioFormat*,
             bool* good) const override {
    log_->push_back("match " + tag_);
    for (size_t i = 0; i < rates_.size(); i++) {
      if (rates_[i] != remote.clockRate) continue;
      if (out) out->fmtp = tag_;
      // With rates {8000, 16000}, a remote rate of 16000 is found at index 1: the call returns
      // true but sets good to false.
      if (good) *good = i == 0;
      return true;
    }
    return false;
  }
  std::unique_ptr<rtp::AudioEncoder> createEncoder(rtp::AudioEncoder::Callback&,
                                                   const rtp::MediaFormat&,
                                                   const aud::AudioFormat&) const override {
    return nullptr;
  }

 private:
  // A null name has to become an empty optional, since building a std::string from a null pointer
  // is undefined.
  std::optional<std::string> encodingName() const {
    return name_ ? std::optional<std::string>(name_) : std::nullopt;
  }

  const char* name_;
  std::string tag_;
  std::vector<int> rates_;
  std::vector<std::string>* log_;  // not owned
};

// A registry of its own, beside the process-wide one.
class TestMgr : public rtp::AudioCodecMgr {
 public:
  using AudioCodecMgr::getCodecFactory;
  using AudioCodecMgr::registerCodecFactory;
};

// "a" twice (a1 matches 8000 well and 16000 badly, a2 matches 16000 well),
// then "b" (matches 8000), then a codec without a name.
struct Registry {
  // Declared first so that it is destroyed last: the factories below hold its address. For the
  // same reason mgr comes after the factories it is given.
  std::vector<std::string> log;
  ScriptedFactory a1{"a", "a1", {8000, 16000}, &log};
  ScriptedFactory b{"b", "b", {8000}, &log};
  ScriptedFactory a2{"a", "a2", {16000}, &log};
  ScriptedFactory unnamed{nullptr, "none", {8000}, &log};
  TestMgr mgr;
  // The order a1, b, a2, unnamed is what the tests expect in the logs. With b between the two
  // codecs named "a", a lookup by name has to pass over a codec that does not fit to reach a2.
  Registry() {
    mgr.registerCodecFactory(&a1, true);
    mgr.registerCodecFactory(&b, true);
    mgr.registerCodecFactory(&a2, true);
    mgr.registerCodecFactory(&unnamed, true);
  }
};

rtp::MediaFormat format(int pt, int rate, std::optional<std::string> name) {
  return rtp::MediaFormat{pt, rate, std::move(name), std::nullopt, std::nullopt};
}

TEST(AudioEncoderMgr, RegistersEachFactoryOnceAndRemoves) {
  rtp::AudioEncoderMgr& mgr = rtp::AudioEncoderMgr::instance();
  EXPECT_EQ(&mgr, &rtp::AudioEncoderMgr::instance());
  // The process-wide registry may already hold factories, so the checks count from here instead of
  // assuming it starts empty.
  size_t before = mgr.factories().size();
  std::vector<std::string> log;
  ScriptedFactory a("a", "a", {}, &log), b("b", "b", {}, &log);
  mgr.registerFactory(&a, true);
  mgr.registerFactory(&b, true);
  // Registering a again neither adds an entry nor moves it: a stays ahead of b in the checks
  // below.
  mgr.registerFactory(&a, true);
  ASSERT_EQ(mgr.factories().size(), before + 2);
  EXPECT_EQ(mgr.factories()[before], &a);
  EXPECT_EQ(mgr.factories()[before + 1], &b);
  EXPECT_EQ(&mgr.getFactory(std::optional<std::string>("b")), &b);
  mgr.registerFactory(&a, false);
  // The second removal finds nothing and must leave b in place, so the size is before + 1 and b
  // has moved down to a's old index.
  mgr.registerFactory(&a, false);
  ASSERT_EQ(mgr.factories().size(), before + 1);
  EXPECT_EQ(mgr.factories()[before], &b);
  // Both factories are locals and the registry holds their addresses, so they have to be gone from
  // it before this test returns.
  mgr.registerFactory(&b, false);
  EXPECT_EQ(mgr.factories().size(), before);
  EXPECT_EQ(mgr.getName(), nullptr);
}

// Names are compared exactly, so "A" does not find the codec "a". For "a" the result is a1,
// registered before a2.
TEST(AudioCodecMgr, FactoryLookupTakesTheFirstOfThatName) {
  Registry r;
  struct Case {
    const char* name;
    const rtp::AudioCodecFactory* want;  // null: not registered
    const char* error;
  } cases[] = {
      {"a", &r.a1, nullptr},
      {"b", &r.b, nullptr},
      {nullptr, &r.unnamed, nullptr},  // an absent name finds the codec without one
      {"A", nullptr, "AudioCodec A not registered"},
      {"", nullptr, "AudioCodec  not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    if (c.want) {
      EXPECT_EQ(&r.mgr.getCodecFactory(c.name), c.want);
      continue;
    }
    try {
      r.mgr.getCodecFactory(c.name);
      // Reached only if the lookup returned instead of throwing.
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
      EXPECT_STREQ(e.type(), "BadAudioCodec");
    }
  }
}

TEST(AudioCodecMgr, OfferListsEveryCodecInOrderAndAnswerOnlyThePeersName) {
  Registry r;
  rtp::SdpMedia offer;
  int pt = 96;
  r.mgr.addOffer(offer, pt, nullptr);
  // The payload type is passed by reference and each codec takes one: 96 to 99 are used, and 100
  // is the next free one.
  EXPECT_EQ(pt, 100);
  ASSERT_EQ(offer.formats.size(), 4u);
  EXPECT_EQ(offer.formats[0], (rtp::MediaFormat{96, 8000, "a", std::nullopt, "a1"}));
  EXPECT_EQ(offer.formats[3].fmtp, "none");
  EXPECT_EQ(r.log, (std::vector<std::string>{"offer a1", "offer b", "offer a2", "offer none"}));

  struct Case {
    std::optional<std::string> name;
    std::vector<std::string> answers;
  } cases[] = {
      {"a", {"answer a1", "answer a2"}},
      {"b", {"answer b"}},
      {"c", {}},
      {std::nullopt, {"answer none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    r.log.clear();
    rtp::SdpMedia answer;
    int next = 110;
    // Only the name selects who answers. The remote rate is 16000, which b would not match, yet b
    // answers, and the exact log shows that match() was not called first.
    r.mgr.addAnswer(format(0, 16000, c.name), answer, next);
    EXPECT_EQ(r.log, c.answers);
    EXPECT_EQ(answer.formats.size(), c.answers.size());
    EXPECT_EQ(next, 110 + int(c.answers.size()));
  }
}

// The log proves where the search stops. At 24000 neither codec named "a" fits, so both are asked;
// at 8000 a1 fits and a2 is left alone. A name nobody has gives false with no calls, not an
// exception.
TEST(AudioCodecMgr, MatchStopsAtTheFirstCodecOfTheNameThatTakesTheFormat) {
  Registry r;
  struct Case {
    const char* name;
    int rate;
    bool matched;
    bool good;
    const char* fmtp;  // what out received; null: untouched
    std::vector<std::string> calls;
  } cases[] = {
      {"a", 8000, true, true, "a1", {"match a1"}},
      {"a", 16000, true, false, "a1", {"match a1"}},  // a1 takes it before a2 is asked
      {"a", 24000, false, false, nullptr, {"match a1", "match a2"}},
      {"b", 16000, false, false, nullptr, {"match b"}},
      {"c", 8000, false, false, nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.rate));
    r.log.clear();
    rtp::MediaFormat out;
    // Reset for each case, as a failed match leaves it alone and would otherwise show the previous
    // case's value.
    bool good = false;
    aud::AudioFormat capture = aud::AudioFormat::defaultFormat();
    EXPECT_EQ(r.mgr.match(format(0, c.rate, c.name), &out, &capture, &good), c.matched);
    EXPECT_EQ(good, c.good);
    EXPECT_EQ(out.fmtp, c.fmtp ? std::optional<std::string>(c.fmtp) : std::nullopt);
    EXPECT_EQ(r.log, c.calls);
  }
}

// In the first case, b refuses 16000, then a1 takes 8000 as its good rate, so payload type 2 wins
// and the equally good type 3 is not chosen.
TEST(AudioCodecMgr, GoodFormatIsTheFirstThatMatchesAndSuits) {
  Registry r;
  struct Case {
    const char* label;
    std::vector<rtp::MediaFormat> formats;
    int chosen;  // payload type; -1 for none
  } cases[] = {
      {"first good", {format(1, 16000, "b"), format(2, 8000, "a"), format(3, 8000, "b")}, 2},
      // Only the first codec of a name is asked: a1 takes 16000 without
      // suiting, and a2, which would suit, is not asked.
      {"first of the name", {format(1, 16000, "a"), format(3, 8000, "b")}, 3},
      {"matches but none suits", {format(1, 16000, "b")}, -1},
      {"empty", {}, -1},
      {"unnamed codec", {format(5, 8000, std::nullopt)}, 5},
  };
  aud::AudioFormat capture = aud::AudioFormat::defaultFormat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    rtp::SdpMedia media;
    media.formats = c.formats;
    std::optional<rtp::MediaFormat> chosen = r.mgr.findGoodFormat(media, capture);
    EXPECT_EQ(chosen ? chosen->payloadType : -1, c.chosen);
  }

  // An unknown encoding name ends the search, even after a usable format.
  rtp::SdpMedia media;
  media.formats = {format(1, 16000, "b"), format(2, 8000, "x"), format(3, 8000, "a")};
  EXPECT_THROW(r.mgr.findGoodFormat(media, capture), plat::Exception);
}

TEST(AudioCodecMgrDeathTest, OfferWithoutFactoriesStopsTheProcess) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a bare fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TestMgr mgr;
  rtp::SdpMedia media;
  int pt = 96;
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(mgr.addOffer(media, pt, nullptr), "haveFactories\\(\\)");
}

}  // namespace
