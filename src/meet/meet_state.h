// The meeting link's shared state, created empty at set-up and kept until
// exit: no timeline, pairing code, names or title, and no listener.
#pragma once

namespace meet {

struct MeetState {};

}  // namespace meet
