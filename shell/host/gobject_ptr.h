/*
 * Scope-bound owners for GLib's C handles, so that references, errors and signal handlers are
 * given back without manual calls. GRef counts GObject references, the deleters pair unique_ptr
 * with the right free function, GErrorSlot receives an error from a C call, and SignalConnection
 * ties a handler to a scope. The choice between adopt and retain matters: adopting a borrowed
 * pointer unrefs once too often, and retaining an owned one leaks a reference.
 */
#pragma once

#include <glib-object.h>
#include <memory>
#include <utility>

namespace quorvel {

// Owns one reference to a GObject. `adopt` takes a transfer-full reference,
// `retain` adds a reference of its own.
template <typename T>
class GRef {
  public:
    GRef() = default;
    static GRef adopt(T* ptr) { return GRef(ptr); }
    static GRef retain(T* ptr) {
        if (ptr)
            g_object_ref(ptr);
        return GRef(ptr);
    }
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    // Taking the argument by value serves copies and moves alike. The swap leaves the old pointer
    // in the parameter, whose destructor drops that reference.
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr)
            g_object_unref(m_ptr);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    // The caller takes over the reference and must unref it or pass it to a transfer-full
    // parameter.
    T* release() { return std::exchange(m_ptr, nullptr); }

  private:
    explicit GRef(T* ptr) : m_ptr(ptr) {}
    T* m_ptr = nullptr;
};

// Deleters for plain GLib types that are not GObjects.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GBytesDeleter {
    void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GStrvDeleter {
    void operator()(char** v) const { g_strfreev(v); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using GStrvPtr = std::unique_ptr<char*, GStrvDeleter>;

// Collects a GError out-parameter and owns it afterwards.
class GErrorSlot {
  public:
    // The slot must still be empty when passed, because GLib expects a null GError before the
    // call.
    GError** out() { return &m_error; }
    ~GErrorSlot() {
        if (m_error)
            g_error_free(m_error);
    }
    explicit operator bool() const { return m_error != nullptr; }
    const char* message() const { return m_error ? m_error->message : ""; }
    const GError* get() const { return m_error; }

  private:
    GError* m_error = nullptr;
};

// Disconnects a signal handler when it goes out of scope.
class SignalConnection {
  public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {}
    SignalConnection(SignalConnection&& other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr)), m_id(std::exchange(other.m_id, 0)) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        // The present handler goes first; once its id is overwritten, nothing could disconnect it.
        disconnect();
        m_instance = std::exchange(other.m_instance, nullptr);
        m_id = std::exchange(other.m_id, 0);
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    ~SignalConnection() { disconnect(); }

    void disconnect() {
        // No reference is held on the instance, so it must still be alive here. The check covers a
        // handler that was already removed elsewhere.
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
