// Pairing the browser extension: a 6-digit code the user copies from
// Settings, valid 300 s and for at most 5 wrong tries, traded once for the
// link token.
#pragma once

#include "meet/meet_state.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace meet {

inline constexpr std::chrono::seconds kPairingValidity{300};
inline constexpr std::uint32_t kPairingTries = 5;

// A new random code of 6 digits (leading zeros kept).
std::string new_pairing_digits();

using PairingSlot = core::PoisonMutex<std::optional<PairingCode>>;

// Puts a fresh code in the pairing slot, replacing one that waited (a slot
// whose lock is broken is used anyway).
PairingCode make_pairing_code(PairingSlot& slot);

// Tests a submitted code against the waiting one (white space and "-" in it
// are ignored). A match uses the code up; an expired code, or the 5th wrong
// try, drops it. A broken slot lock refuses.
bool check_pairing_code(PairingSlot& pairing, std::string_view submitted,
                        std::chrono::steady_clock::time_point now);

}  // namespace meet
