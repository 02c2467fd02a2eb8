#pragma once

// How the WebKit and libsoup boxed types the shell keeps are released, so that
// GUnique (cpp/glib_ref.h) can own them.

#include "cpp/glib_ref.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace quorvel {

template <>
struct GDeleter<WebKitApplicationInfo> {
    void operator()(WebKitApplicationInfo* p) const { webkit_application_info_unref(p); }
};
template <>
struct GDeleter<WebKitUserScript> {
    void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};
template <>
struct GDeleter<WebKitScriptMessageReply> {
    void operator()(WebKitScriptMessageReply* p) const { webkit_script_message_reply_unref(p); }
};
template <>
struct GDeleter<WebKitMemoryPressureSettings> {
    void operator()(WebKitMemoryPressureSettings* p) const { webkit_memory_pressure_settings_free(p); }
};
template <>
struct GDeleter<SoupMessageHeaders> {
    void operator()(SoupMessageHeaders* p) const { soup_message_headers_unref(p); }
};

} // namespace quorvel
