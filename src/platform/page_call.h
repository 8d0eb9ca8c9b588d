// Calling a function in a window's page with text arguments, the way events
// and command answers reach the pages.
#pragma once

#include <webkit2/webkit2.h>

#include <initializer_list>
#include <string>

namespace platform {

struct PageArgument {
    const char* name;
    const std::string& text;
};

// Calls `body` in the view's page, its arguments bound to their names. The
// result is not waited for: a page that is not loaded yet, or has gone away,
// misses the call.
void call_in_page(WebKitWebView* view, const char* body,
                  std::initializer_list<PageArgument> arguments);

}  // namespace platform
