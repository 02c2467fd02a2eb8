/*
 * Ties GLib's manual reference counts, frees and handler ids to C++ scope, so an early return or
 * an exception still releases them. GRef counts GObject references, while GUnique picks the
 * release call for other GLib types through GDeleter, which has no general definition: an unlisted
 * type fails to compile. GErrorSlot and SignalConnection cover error out-parameters and signal
 * handlers. Empty wrappers release nothing.
 */
#pragma once

// Ownership of GLib and GObject references, shared by the shell and the services.

#include <glib-object.h>
#include <memory>
#include <string>
#include <utility>

namespace quorvel {

// Owns one reference to a GObject. `adopt` takes a transfer-full reference,
// `ref` adds a reference of its own to a borrowed pointer.
template <typename T>
class GRef {
  public:
    GRef() = default;
    // Adds no reference: the caller's own one moves in, and a merely borrowed pointer would be
    // unreffed once too often.
    static GRef adopt(T* ptr) {
        GRef r;
        r.m_ptr = ptr;
        return r;
    }
    static GRef ref(T* ptr) {
        if (ptr)
            g_object_ref(ptr);
        return adopt(ptr);
    }
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    // Taking `other` by value means the copy or move is done before the swap. Self-assignment
    // therefore works, and the old object is unreffed when `other` dies.
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() { reset(); }

    // The pointer is cleared before the unref runs, so code triggered by finalization finds this
    // GRef already empty.
    void reset() {
        if (m_ptr)
            g_object_unref(std::exchange(m_ptr, nullptr));
    }
    T* release() { return std::exchange(m_ptr, nullptr); }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

  private:
    T* m_ptr = nullptr;
};

// How each plain GLib type is released.
template <typename T>
struct GDeleter;

template <>
struct GDeleter<char> {
    void operator()(char* p) const { g_free(p); }
};
template <>
struct GDeleter<char*> {
    // Frees each string and then the array, which must therefore end in a null pointer.
    void operator()(char** p) const { g_strfreev(p); }
};
template <>
struct GDeleter<GError> {
    void operator()(GError* p) const { g_error_free(p); }
};
template <>
struct GDeleter<GBytes> {
    void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct GDeleter<GVariant> {
    void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <>
struct GDeleter<GMainContext> {
    void operator()(GMainContext* p) const { g_main_context_unref(p); }
};
template <>
struct GDeleter<GMainLoop> {
    void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};
template <>
struct GDeleter<GHashTable> {
    void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
template <>
struct GDeleter<GUri> {
    void operator()(GUri* p) const { g_uri_unref(p); }
};
template <>
struct GDeleter<GOptionContext> {
    void operator()(GOptionContext* p) const { g_option_context_free(p); }
};
template <>
struct GDeleter<GSource> {
    // An attached source is also referenced by its context, so an unref alone would leave it
    // firing. Destroying it first detaches it.
    void operator()(GSource* p) const {
        g_source_destroy(p);
        g_source_unref(p);
    }
};

template <typename T>
using GUnique = std::unique_ptr<T, GDeleter<T>>;

using GCharPtr = GUnique<char>;
using GErrorPtr = GUnique<GError>;
using GBytesPtr = GUnique<GBytes>;
using GVariantPtr = GUnique<GVariant>;
using GStrvPtr = GUnique<char*>;

// Takes a GError out of an out-parameter and gives its message.
inline std::string take_error_message(GError* error) {
    // The message is copied into the returned string before `owned` frees the error.
    GUnique<GError> owned(error);
    return owned ? std::string(owned->message) : std::string("unknown error");
}

// Collects a GError out-parameter and owns it afterwards.
class GErrorSlot {
  public:
    // GLib expects the pointed-to error to be null before a call, and nothing here clears it
    // between calls, so use one slot per call.
    GError** out() { return &m_error; }
    ~GErrorSlot() {
        if (m_error)
            g_error_free(m_error);
    }
    explicit operator bool() const { return m_error != nullptr; }
    // The text belongs to the stored error and dies with the slot.
    const char* message() const { return m_error ? m_error->message : ""; }
    const GError* get() const { return m_error; }

  private:
    GError* m_error = nullptr;
};

// Disconnects a signal handler when it goes out of scope.
class SignalConnection {
  public:
    SignalConnection() = default;
    // Takes no reference on the instance, which must still be alive when `disconnect` runs.
    SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {}
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr)), m_id(std::exchange(other.m_id, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        // Without this test a self-move would disconnect the handler it is meant to keep.
        if (this != &other) {
            disconnect();
            m_instance = std::exchange(other.m_instance, nullptr);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        // The handler may already have been removed elsewhere, and GLib warns when asked to
        // disconnect an unknown id.
        if (m_instance && m_id && g_signal_handler_is_connected(m_instance, m_id))
            g_signal_handler_disconnect(m_instance, m_id);
        m_instance = nullptr;
        m_id = 0;
    }

  private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

} // namespace quorvel
