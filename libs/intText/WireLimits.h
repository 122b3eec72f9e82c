#pragma once

// Limits of the prompt encoding, shared by its writer and its reader.
namespace intText::wire {

inline constexpr int kMaxElements = 256;
inline constexpr int kMaxOptions = 5000;
inline constexpr int kMaxAuxText = 8192;
inline constexpr int kMaxLabel = 1024;
inline constexpr int kMaxOption = 1024;
inline constexpr int kMaxAuxEntry = 1024;
inline constexpr int kMaxValue = 4096;
inline constexpr int kMaxLongText = 10240;  // check-box labels and messages

}  // namespace intText::wire
