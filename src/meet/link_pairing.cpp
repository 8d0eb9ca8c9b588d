/*
 * Keeps one short-lived numeric code in a locked slot: making a code overwrites what waited, and a
 * check compares, counts failures and empties the slot under a single hold of the lock.
 */
#include "meet/link_pairing.h"

#include "core/unicode.h"
#include "core/uuid.h"

#include <fmt/format.h>
#include <glib.h>

namespace meet {

std::string new_pairing_digits() {
    // The UUID's 128 bits as one big-endian number, modulo 1,000,000.
    std::uint64_t remainder = 0;
    // Reducing at each digit keeps the value below 16,000,000, so 64 bits cannot overflow; a "-"
    // yields -1 and is skipped.
    for (char c : core::uuid_v4()) {
        int digit = g_ascii_xdigit_value(c);
        if (digit >= 0)
            remainder = (remainder * 16 + static_cast<std::uint64_t>(digit)) % 1'000'000;
    }
    return fmt::format("{:06}", remainder);
}

PairingCode make_pairing_code(PairingSlot& slot) {
    PairingCode code{new_pairing_digits(), std::chrono::steady_clock::now(), 0};
    *slot.lock() = code;
    return code;
}

bool check_pairing_code(PairingSlot& pairing, std::string_view submitted,
                        std::chrono::steady_clock::time_point now) {
    auto slot = pairing.lock();
    if (slot.poisoned() || !*slot)
        return false;
    PairingCode& waiting = **slot;
    // A code exactly 300 s old still passes, and a `now` before the creation time counts as fresh.
    if (now > waiting.created && now - waiting.created > kPairingValidity) {
        slot->reset();
        return false;
    }
    std::string normalised;
    const char* at = submitted.data();
    const char* end = at + submitted.size();
    while (at < end) {
        const char* next = g_utf8_next_char(at);
        // A lead byte can announce more bytes than remain, so the step is clamped.
        if (next > end)
            next = end;
        gunichar c = g_utf8_get_char(at);
        if (!core::unicode::is_white_space(c) && c != '-')
            normalised.append(at, next);
        at = next;
    }
    if (normalised == waiting.code) {
        slot->reset();
        return true;
    }
    // The count rises first, so the try that takes it from 4 to 5 empties the slot.
    if (++waiting.failures >= kPairingTries)
        slot->reset();
    return false;
}

}  // namespace meet
