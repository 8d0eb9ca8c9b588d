// How a channel's own speech is told from the other side's voice heard
// through it: the channel keeps a reference level that follows its loud
// speech and falls slowly; a part this far below the reference is quiet (it
// does not move the reference, and a chunk of it is borderline, not speech).
#pragma once

namespace meet::live {

inline constexpr float kQuietBelowDb = 15.0f;
// How far the reference falls at each part that is not quiet, unless the
// part is louder.
inline constexpr float kReferenceDecayDb = 3.0f;

}  // namespace meet::live
