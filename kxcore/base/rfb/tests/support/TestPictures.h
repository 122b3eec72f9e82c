#pragma once

// Pictures made here, the same at every run, in the native 32-bit format,
// for the tests and benchmarks that need a desktop-sized picture and not
// one of the shared frames (which a user's clone does not have):
// - gradient: a smooth two-axis colour gradient, like a wallpaper;
// - photoLike: fractal value noise with grain (a fixed seed), whose
//   statistics are those of a photograph rather than of drawn content.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rfb/ManagedPixelBuffer.h"

namespace rfbtest {

inline constexpr int kPictureWidth = 1920;
inline constexpr int kPictureHeight = 1080;

std::unique_ptr<rfb::ManagedPixelBuffer> gradientPicture(int w = kPictureWidth,
                                                         int h = kPictureHeight);
std::unique_ptr<rfb::ManagedPixelBuffer> photoLikePicture(int w = kPictureWidth,
                                                          int h = kPictureHeight);

// The picture's pixels as RGB bytes, row after row, as a PPM holds them.
std::vector<uint8_t> pictureRgb(rfb::ManagedPixelBuffer& pb);

// The picture as a binary PPM (P6) file at path; false when it could not be
// written.
bool writePpm(const std::string& path, rfb::ManagedPixelBuffer& pb);

}  // namespace rfbtest
