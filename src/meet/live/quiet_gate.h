// A channel's speech that is far quieter than its recent loudest is the other
// side's voice heard through it, not its own: the reference follows the
// channel's peaks down slowly, and a part this far below it is not sent on as
// speech.
#pragma once

namespace meet::live {

inline constexpr float kQuietBelowDb = 15.0f;
// How far the reference falls at each part that is not quiet.
inline constexpr float kReferenceDecayDb = 3.0f;

}  // namespace meet::live
