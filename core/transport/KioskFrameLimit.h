#pragma once

// The largest frame body on the kiosk channel, for both ends: a longer announced length is a
// fault, and nothing is allocated for it. No other header is needed to use it.

#include <cstdint>

namespace BV {

inline constexpr std::uint32_t kKioskMaxFrameSize = 16u * 1024u * 1024u;

} // namespace BV
