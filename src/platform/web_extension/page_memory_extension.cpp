// Loaded by WebKit into the web process that runs the app's pages. It gives
// that process the app's own allocator policy, so the blocks it makes and
// drops through a meeting go back to the system.
// On the shell's message "orvel:collect-garbage" it collects all of the
// pages' script garbage at once. Left to itself the script heap here only
// ever runs young-generation collections: what a dictation or a meeting left
// in the old generation stays until a full collection that never comes.
#include "platform/heap_policy.h"
#include "platform/web_extension/page_memory_message.h"

#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

using CollectNow = void (*)(JSContextRef);

// The engine's synchronous full collection where it is exported, else its
// public request, which only marks the heap's objects as likely abandoned.
CollectNow full_collection() {
    static const CollectNow collect = [] {
        void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return found ? reinterpret_cast<CollectNow>(found) : &JSGarbageCollect;
    }();
    return collect;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), platform::kCollectGarbageMessage) != 0)
        return FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context =
        frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context)
        full_collection()(context);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    platform::keep_heap_compact();
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
