// The unsaved work the pages say they hold (lines of a meeting not yet
// stored, saves waiting for a retry), one list per window: a page replaces
// its list whenever it changes, and a window's list goes when its page is
// lost. The quit check asks first while any list holds something.
#pragma once

#include "core/error.h"
#include "core/json.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tray {

struct PendingWork {
    std::string kind;   // "meeting-lines", "meeting-save", "dictation-save" or "library-edit"
    std::string label;  // what would be lost, in the user's words

    bool operator==(const PendingWork&) const = default;
    // {"kind", "label"}: any other key, another kind or a label that is not
    // text is refused.
    static core::Result<PendingWork> from_json(const core::Json& value);
    core::Json to_json() const;
};

class PendingWorkRegistry {
  public:
    // Replaces the window's list; an empty list clears it.
    void set(const std::string& window, std::vector<PendingWork> items);
    // The window's page was lost: its list goes.
    void drop(const std::string& window);
    // Every window's items, by window label.
    std::vector<PendingWork> all() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<PendingWork>> by_window_;
};

}  // namespace tray
