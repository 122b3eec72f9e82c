#include <gtest/gtest.h>

#include <memory>

#include "aud/AudioFormat.h"
#include "rtp/AudioEncoderFactory.h"
#include "rtp/AudioEncoderMgr.h"
#include "rtp/SdpMedia.h"

namespace {

// A codec that offers nothing and matches nothing.
class IdleFactory : public rtp::AudioEncoderFactory, public rtp::AudioCodecInfo {
 public:
  explicit IdleFactory(const char* name) : name_(name) {}
  const char* getName() const override { return name_; }
  const rtp::AudioCodecInfo& getCodecInfo() const override { return *this; }
  void addOffer(rtp::SdpMedia&, int&, const aud::AudioFormat*) const override {}
  void addAnswer(const rtp::MediaFormat&, rtp::SdpMedia&, int&) const override {}
  bool match(const rtp::MediaFormat&, rtp::MediaFormat*, const aud::AudioFormat*,
             bool*) const override {
    return false;
  }
  std::unique_ptr<rtp::AudioEncoder> createEncoder(rtp::AudioEncoder::Callback&,
                                                   const rtp::MediaFormat&,
                                                   const aud::AudioFormat&) const override {
    return nullptr;
  }

 private:
  const char* name_;
};

TEST(AudioEncoderMgr, RegistersEachFactoryOnceAndRemoves) {
  rtp::AudioEncoderMgr& mgr = rtp::AudioEncoderMgr::instance();
  EXPECT_EQ(&mgr, &rtp::AudioEncoderMgr::instance());
  size_t before = mgr.factories().size();
  IdleFactory a("a"), b("b");
  mgr.registerFactory(&a, true);
  mgr.registerFactory(&b, true);
  mgr.registerFactory(&a, true);
  ASSERT_EQ(mgr.factories().size(), before + 2);
  EXPECT_EQ(mgr.factories()[before], &a);
  EXPECT_EQ(mgr.factories()[before + 1], &b);
  mgr.registerFactory(&a, false);
  mgr.registerFactory(&a, false);
  ASSERT_EQ(mgr.factories().size(), before + 1);
  EXPECT_EQ(mgr.factories()[before], &b);
  mgr.registerFactory(&b, false);
  EXPECT_EQ(mgr.factories().size(), before);
}

}  // namespace
