#include "platform/page_call.h"

#include "core/main_thread.h"

namespace platform {

namespace {

void on_call_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value)
        g_object_unref(value);
    g_clear_error(&error);
}

}  // namespace

void call_in_page(WebKitWebView* view, const char* body,
                  std::initializer_list<PageArgument> arguments) {
    core::require_main_thread();
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const PageArgument& argument : arguments)
        g_variant_builder_add(&builder, "{sv}", argument.name,
                              g_variant_new_string(argument.text.c_str()));
    // WebKit reads the arguments during the call and takes no reference: the
    // floating one is ours to sink and drop, or every call leaks its text.
    GVariant* bound = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(view, body, -1, bound, nullptr, nullptr, nullptr,
                                                   &on_call_done, nullptr);
    g_variant_unref(bound);
}

}  // namespace platform
