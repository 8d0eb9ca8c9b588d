// A meeting and a file transcription never run at once. Each takes a claim on
// the activity before it starts; the claim is refused while the other kind
// holds one, and the activity is free again when the last copy of every
// claim of the other kind is gone. A meeting's claim is held by its capture,
// by its stop until the stop has finished, and by its live session until the
// session's finish; a file job's by the job until its clean-up.
#pragma once

#include <memory>
#include <variant>

namespace capture {

enum class Activity { Meeting, FileJob };

class ActivityGuard;

// One claim; the guard counts it until it is destroyed.
class ActivityClaim {
  public:
    ActivityClaim(const ActivityClaim&) = delete;
    ActivityClaim& operator=(const ActivityClaim&) = delete;
    ~ActivityClaim();

  private:
    friend class ActivityGuard;
    struct Counts;
    ActivityClaim(std::shared_ptr<Counts> counts, Activity kind);
    std::shared_ptr<Counts> counts_;
    Activity kind_;
};

// What holds a claim: copies share it.
using ActivityHold = std::shared_ptr<const ActivityClaim>;

// The kind that holds the activity when a claim is refused.
struct ActivityBusy {
    Activity holder;
};

class ActivityGuard {
  public:
    ActivityGuard();
    // A claim for `kind`, or the other kind that holds the activity. Claims
    // of the same kind do not exclude each other.
    std::variant<ActivityHold, ActivityBusy> claim(Activity kind);
    // Whether a claim of `kind` is held now.
    bool held(Activity kind) const;

  private:
    std::shared_ptr<ActivityClaim::Counts> counts_;
};

}  // namespace capture
