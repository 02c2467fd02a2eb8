/*
 * Filters what a WebSocket client sends before libsoup parses it, and queues what the kernel will
 * not take on the way back. Incoming bytes are read from the TCP connection into a buffer and run
 * through the frame parser, which copies the acceptable frames to a second buffer that serves
 * libsoup's reads; the first violation makes the main context close the socket. Outgoing bytes go
 * straight to the kernel while nothing waits, otherwise into one ordered queue that a write source
 * empties. The input, output and I/O stream objects share one reference-counted state, which
 * pending sources keep alive too. The stream is built first, and the WebSocket made on it must
 * then be registered, or a violation finds no socket to close.
 */
#include "common/websocket_guard.h"

#include "cpp/glib_ref.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <sys/socket.h>
#include <utility>

namespace quorvel {

namespace {

constexpr unsigned short kCloseProtocolError = 1002;
constexpr unsigned short kCloseInvalidData = 1007;
constexpr unsigned short kCloseTooBig = 1009;
// A control frame's payload must fit the 7-bit length field, so the extended forms 126 and 127 are
// refused for it.
constexpr std::uint64_t kMaxControlPayload = 125;
constexpr std::uint8_t kOpcodeClose = 0x8;

// Plain char may be signed: without the cast a length byte such as 0x80 would sign-extend and
// spoil the shifts in start_frame.
unsigned char byte(const std::string& text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

// Bytes of the frame header that starts `frame` (at least the first two).
std::size_t header_size(const std::string& frame) {
    // The second byte decides the real size, so the caller is first asked for two bytes and calls
    // again once it has them.
    if (frame.size() < 2)
        return 2;
    unsigned char length = byte(frame, 1) & 0x7f;
    bool masked = byte(frame, 1) & 0x80;
    // For a second byte of 0xFE the length field is 126 and the mask bit is set: 2 + 2 + 4 = 8
    // bytes.
    return 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (masked ? 4 : 0);
}

// UTF-8, NUL included (GLib's check refuses NUL, which UTF-8 allows).
bool valid_utf8(std::string_view text) {
    // Checks the text piece by piece between NULs: "a", NUL, "b" is validated as "a" and then "b".
    // Empty text passes.
    while (true) {
        std::size_t nul = text.find('\0');
        std::string_view part = text.substr(0, nul);
        if (!g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr))
            return false;
        if (nul == std::string_view::npos)
            return true;
        text.remove_prefix(nul + 1);
    }
}

} // namespace

// The first violation stays: later ones do not replace its code and reason, so the close names the
// original cause.
void FrameGuard::violate(unsigned short code, const char* reason) {
    if (!m_violation)
        m_violation = FrameViolation{code, reason};
}

// Parser state lives in the members, so a frame may be split at any byte between two calls. Frames
// without payload are finished in start_frame, so the payload phases are entered with m_left above
// zero and each turn of the loop consumes input.
void FrameGuard::feed(std::string_view in, std::string& out) {
    std::size_t pos = 0;
    while (pos < in.size()) {
        switch (m_phase) {
        case Phase::Discard:
            return;
        case Phase::Header: {
            std::size_t need = header_size(m_frame);
            while (m_frame.size() < need && pos < in.size()) {
                m_frame.push_back(in[pos++]);
                // The need can grow while bytes arrive: it is 2 until the second byte is in, then
                // for example 8 for a masked frame with a 16-bit length.
                need = header_size(m_frame);
            }
            if (m_frame.size() < need)
                return;
            m_header_size = need;
            start_frame(out);
            break;
        }
        case Phase::Pass:
        case Phase::Hold:
        case Phase::Skip: {
            // The minimum is taken in 64 bits because m_left comes from the client and may exceed
            // size_t; the result fits, being no more than what is left of the input.
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, in.size() - pos));
            if (m_phase == Phase::Pass)
                out.append(in.substr(pos, take));
            else if (m_phase == Phase::Hold)
                m_frame.append(in.substr(pos, take));
            pos += take;
            m_left -= take;
            // end_held_frame sets the next phase itself; passed and skipped frames return to
            // Header here.
            if (m_left == 0 && m_phase == Phase::Hold)
                end_held_frame(out);
            else if (m_left == 0)
                m_phase = Phase::Header;
            break;
        }
        }
    }
}

// Runs once the whole header is in m_frame. It decides from the declared length alone, before any
// payload is seen, whether the frame is passed, held or skipped.
void FrameGuard::start_frame(std::string& out) {
    std::uint8_t opcode = byte(m_frame, 0) & 0x0f;
    // The top bit of the opcode marks control frames: 8 is close, 9 ping, 10 pong.
    bool control = opcode & 0x08;
    std::uint64_t length = byte(m_frame, 1) & 0x7f;
    if (length == 126) {
        // The extended length is big-endian: bytes 0x01 0x00 give 256.
        length = static_cast<std::uint64_t>(byte(m_frame, 2)) << 8 | byte(m_frame, 3);
    } else if (length == 127) {
        length = 0;
        for (std::size_t i = 2; i < 10; ++i)
            length = length << 8 | byte(m_frame, i);
        if (length >> 63) {
            // Not a length at all: nothing after it can be framed.
            violate(kCloseProtocolError, "Protocol error");
            m_phase = Phase::Discard;
            m_frame.clear();
            return;
        }
    }
    m_left = length;
    if (m_violation) {
        // Closing: only the client's own close frame goes on, which lets libsoup end the connection.
        m_phase = opcode == kOpcodeClose && length <= kMaxControlPayload ? Phase::Hold : Phase::Skip;
    } else if (control) {
        if (length > kMaxControlPayload) {
            violate(kCloseProtocolError, "Protocol error");
            // Discard is final: feed ignores everything from here on, a later close frame
            // included.
            m_phase = Phase::Discard;
            m_frame.clear();
            return;
        }
        // A close frame is held until whole, to check its reason.
        m_phase = opcode == kOpcodeClose ? Phase::Hold : Phase::Pass;
    } else {
        // A nonzero opcode starts a new message, while opcode 0 continues the current one. With a
        // limit of 1000, a first frame of 600 passes and a continuation of 500 makes 1100, which
        // is refused. Control frames between the fragments leave m_message alone.
        std::uint64_t message = opcode != 0 ? length : m_message + length;
        if (message > m_max_message) {
            violate(kCloseTooBig, "Frame too large");
            // Unlike Discard, Skip keeps counting the payload, so frame boundaries stay known and
            // the client's close frame can still be found.
            m_phase = Phase::Skip;
        } else {
            m_message = message;
            m_phase = Phase::Pass;
        }
    }
    // A passed header goes out ahead of its payload and a skipped one is dropped. A held one stays
    // in m_frame, where feed appends the payload behind it.
    if (m_phase != Phase::Hold) {
        if (m_phase == Phase::Pass)
            out += m_frame;
        m_frame.clear();
    }
    // A frame without payload ends here; left to feed, an empty close frame would wait until the
    // client sent something more.
    if (m_left == 0 && m_phase == Phase::Hold)
        end_held_frame(out);
    else if (m_left == 0)
        m_phase = Phase::Header;
}

void FrameGuard::end_held_frame(std::string& out) {
    // The payload is unmasked in a copy for the check only. m_frame goes out as it came, still
    // masked, since libsoup undoes the mask itself.
    std::string payload = m_frame.substr(m_header_size);
    if (byte(m_frame, 1) & 0x80) {
        // The masking key is the last four bytes of the header, whatever the size of the length
        // field.
        const char* mask = m_frame.data() + m_header_size - 4;
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    // A one-byte payload is libsoup's to refuse (1002); a reason must be UTF-8.
    bool reason_ok = payload.size() < 2 || valid_utf8(std::string_view(payload).substr(2));
    // A close frame with a bad reason is dropped. One with a one-byte payload passes only while no
    // violation stands.
    if (!reason_ok)
        violate(kCloseInvalidData, "Invalid UTF-8");
    else if (!m_violation || payload.size() != 1)
        out += m_frame;
    m_frame.clear();
    m_phase = Phase::Header;
}

} // namespace quorvel

// The GIO side: an input stream that reads the TCP connection through a FrameGuard,
// and an I/O stream pairing it with the connection's own output.

namespace {

using quorvel::FrameGuard;
using quorvel::GRef;

// The state behind one guarded connection. It hands out shared pointers to itself so that each
// attached source can hold one until it is destroyed.
struct GuardState : std::enable_shared_from_this<GuardState> {
    GRef<GIOStream> base;
    FrameGuard guard;
    std::string ready; // guarded bytes libsoup has not read yet
    // Never beyond ready.size(); take sets it back to 0 when everything was read.
    std::size_t ready_offset = 0;
    // Weak, because the WebSocket holds the I/O stream and the stream holds this state: a strong
    // reference would form a cycle that is never freed.
    GWeakRef socket;
    // Limits the close to one attempt; it is set even when the WebSocket is already gone.
    bool reported = false;
    char buffer[16 * 1024];
    // Output the kernel has not taken yet, oldest first, each with how much of it went
    // out. libsoup's frames and the hub's direct writes wait here alike, so that
    // neither overtakes the other.
    std::deque<std::pair<GBytes*, gsize>> pending;
    // Not null while a write source is attached, so that queue does not add a second one.
    GSource* flush_source = nullptr;
    // libsoup closed the stream while output still waited: the connection ends once
    // it went out, or after a grace period.
    bool close_deferred = false;
    GSource* close_timer = nullptr;

    explicit GuardState(std::uint64_t max_message) : guard(max_message) { g_weak_ref_init(&socket, nullptr); }
    ~GuardState() {
        drop_pending();
        g_weak_ref_clear(&socket);
    }
    GInputStream* base_input() const { return g_io_stream_get_input_stream(base.get()); }
    GOutputStream* base_output() const { return g_io_stream_get_output_stream(base.get()); }
    // Gives -1 when the base is not a plain socket connection. Over TLS, for example, writing to
    // the descriptor would bypass the encryption.
    int fd() const {
        if (!G_IS_SOCKET_CONNECTION(base.get()))
            return -1;
        return g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(base.get())));
    }
    // Destroying a source also frees its callback data and with it a share of this state. The two
    // source callbacks clear their own pointer before they get here, so that only the other source
    // is destroyed.
    void drop_pending() {
        for (auto& [bytes, sent] : pending)
            g_bytes_unref(bytes);
        pending.clear();
        for (GSource** source : {&flush_source, &close_timer})
            if (*source) {
                g_source_destroy(*source);
                g_source_unref(std::exchange(*source, nullptr));
            }
    }

    // Writes what waits until the kernel takes no more; true once nothing waits.
    bool flush() {
        while (!pending.empty()) {
            // `sent` refers to the entry in the queue, so progress outlasts the call: if the
            // kernel takes 400 of 1000 bytes, the next flush goes on at 400 with the remaining
            // 600.
            auto& [bytes, sent] = pending.front();
            gsize size = 0;
            const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            GError* error = nullptr;
            gssize n = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(base_output()),
                                                                  data + sent, size - sent, nullptr, &error);
            if (n < 0) {
                bool again = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_error_free(error);
                if (again)
                    return false;
                // The peer is gone; libsoup's reader finds out and closes the socket.
                for (auto& [b, s] : pending)
                    g_bytes_unref(b);
                pending.clear();
                // Counts as flushed: with nothing left to write, on_writable removes its source
                // and carries out a deferred close.
                return true;
            }
            sent += static_cast<gsize>(n);
            if (sent == size) {
                g_bytes_unref(bytes);
                pending.pop_front();
            }
        }
        return true;
    }

    void close_base() {
        drop_pending();
        close_deferred = false;
        g_io_stream_close(base.get(), nullptr, nullptr);
    }

    // Appends bytes (a reference is taken) from `offset` on and writes them when the
    // socket has room.
    void queue(GBytes* bytes, gsize offset) {
        // Keeps finished entries out, so each one in the queue has at least one byte to send.
        if (offset >= g_bytes_get_size(bytes))
            return;
        // This reference is released by flush or drop_pending, whichever removes the entry.
        pending.emplace_back(g_bytes_ref(bytes), offset);
        if (flush_source)
            return;
        // One source serves the whole queue. Its callback data is a heap-allocated shared pointer,
        // which keeps the state alive until GLib destroys the source and calls the deleter.
        flush_source =
            g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(base_output()), nullptr);
        g_source_set_callback(flush_source, G_SOURCE_FUNC(&GuardState::on_writable),
                              new std::shared_ptr<GuardState>(shared_from_this()),
                              [](gpointer d) { delete static_cast<std::shared_ptr<GuardState>*>(d); });
        g_source_attach(flush_source, g_main_context_get_thread_default());
    }

    static gboolean on_writable(GObject*, gpointer data) {
        GuardState& s = **static_cast<std::shared_ptr<GuardState>*>(data);
        if (!s.flush())
            return G_SOURCE_CONTINUE;
        // Cleared before close_base, whose drop_pending would otherwise destroy and release this
        // same source again.
        g_source_unref(std::exchange(s.flush_source, nullptr));
        if (s.close_deferred)
            s.close_base();
        return G_SOURCE_REMOVE;
    }

    // libsoup ends the connection: what waits still goes out first, for a while.
    void close_when_flushed(guint grace_seconds) {
        close_deferred = true;
        close_timer = g_timeout_source_new_seconds(grace_seconds);
        g_source_set_callback(
            close_timer,
            [](gpointer data) -> gboolean {
                // The grace period ran out: close_base drops what still waits and closes the
                // connection. If the queue empties earlier, on_writable closes it and this timer
                // is destroyed.
                GuardState& s = **static_cast<std::shared_ptr<GuardState>*>(data);
                g_source_unref(std::exchange(s.close_timer, nullptr));
                s.close_base();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<GuardState>(shared_from_this()),
            [](gpointer d) { delete static_cast<std::shared_ptr<GuardState>*>(d); });
        g_source_attach(close_timer, g_main_context_get_thread_default());
    }
    bool has_ready() const { return ready_offset < ready.size(); }

    // Copies up to `count` bytes and moves the offset instead of erasing the front. With 10 bytes
    // ready and reads of 4, the offset goes to 4, then 8, and the last read takes 2 and empties
    // the buffer.
    gssize take(void* data, gsize count) {
        gsize n = std::min<gsize>(count, ready.size() - ready_offset);
        std::memcpy(data, ready.data() + ready_offset, n);
        ready_offset += n;
        if (ready_offset == ready.size()) {
            ready.clear();
            ready_offset = 0;
        }
        return static_cast<gssize>(n);
    }

    void guard_bytes(gssize n) {
        // This may add nothing to `ready`, for instance for half a header or a skipped payload,
        // which is why both read functions call it in a loop.
        guard.feed(std::string_view(buffer, static_cast<std::size_t>(n)), ready);
        if (!guard.violation() || reported)
            return;
        reported = true;
        // Inside libsoup's read: close from the main context once it returned.
        auto* held = static_cast<SoupWebsocketConnection*>(g_weak_ref_get(&socket));
        if (!held)
            return;
        struct Close {
            SoupWebsocketConnection* socket;
            quorvel::FrameViolation violation;
        };
        auto* close = new Close{held, *guard.violation()};
        GSource* idle = g_idle_source_new();
        g_source_set_callback(
            idle,
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Close*>(data);
                // The connection may have begun closing between the read and this idle callback;
                // then no second close is started.
                if (soup_websocket_connection_get_state(c->socket) == SOUP_WEBSOCKET_STATE_OPEN)
                    soup_websocket_connection_close(c->socket, c->violation.code, c->violation.reason);
                return G_SOURCE_REMOVE;
            },
            close,
            [](gpointer data) {
                auto* c = static_cast<Close*>(data);
                g_object_unref(c->socket);
                delete c;
            });
        g_source_attach(idle, g_main_context_get_thread_default());
        g_source_unref(idle);
    }
};

using StateRef = std::shared_ptr<GuardState>;

} // namespace

namespace quorvel {
// Adds nothing to GuardState, but gives it a name outside the unnamed namespace. States are
// created as this type, which makes the downcast in websocket_output valid.
struct GuardedOutput : GuardState {
    using GuardState::GuardState;
};
} // namespace quorvel

extern "C" {

// The parent must come first, since GObject uses one pointer for both. The state is a pointer to a
// shared pointer because GObject hands out zeroed memory and runs no C++ constructors.
struct QuorvelGuardInput {
    GInputStream parent;
    StateRef* state;
};
struct QuorvelGuardInputClass {
    GInputStreamClass parent_class;
};
struct QuorvelGuardOutput {
    GOutputStream parent;
    StateRef* state;
};
struct QuorvelGuardOutputClass {
    GOutputStreamClass parent_class;
};
// Owns one reference each to `input` and `output`; finalize releases them.
struct QuorvelGuardStream {
    GIOStream parent;
    StateRef* state;
    GInputStream* input;
    GOutputStream* output;
};
struct QuorvelGuardStreamClass {
    GIOStreamClass parent_class;
};

static void quorvel_guard_input_pollable_init(GPollableInputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(QuorvelGuardInput, quorvel_guard_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              quorvel_guard_input_pollable_init))
static void quorvel_guard_output_pollable_init(GPollableOutputStreamInterface* iface);
G_DEFINE_TYPE_WITH_CODE(QuorvelGuardOutput, quorvel_guard_output, G_TYPE_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM,
                                              quorvel_guard_output_pollable_init))
G_DEFINE_TYPE(QuorvelGuardStream, quorvel_guard_stream, G_TYPE_IO_STREAM)

} // extern "C"

namespace {

// The cast is unchecked, so only an input stream from guarded_stream_new may be passed, whose
// state is already set.
GuardState& state_of(gpointer input) {
    return **reinterpret_cast<QuorvelGuardInput*>(input)->state;
}

gssize guard_read(GInputStream* stream, void* data, gsize count, GCancellable* cancellable, GError** error) {
    GuardState& s = state_of(stream);
    // Returning 0 because a whole chunk was filtered out would mean end of stream to the caller,
    // so it reads on until bytes pass. The base's own 0 or -1 is handed on unchanged.
    while (!s.has_ready()) {
        gssize n = g_input_stream_read(s.base_input(), s.buffer, sizeof s.buffer, cancellable, error);
        if (n <= 0)
            return n;
        s.guard_bytes(n);
    }
    return s.take(data, count);
}

gboolean guard_close_input(GInputStream*, GCancellable*, GError**) {
    return TRUE; // the I/O stream closes the connection
}

gboolean guard_can_poll(GPollableInputStream*) {
    return TRUE;
}

// May be true for bytes that the guard then drops entirely; the nonblocking read then ends with
// the base's would-block error.
gboolean guard_is_readable(GPollableInputStream* stream) {
    GuardState& s = state_of(stream);
    return s.has_ready() || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s.base_input()));
}

GSource* guard_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
    GuardState& s = state_of(stream);
    // Bytes already in `ready` give the socket no reason to signal again, so a zero timeout wakes
    // the reader at once.
    GSource* base =
        s.has_ready()
            ? g_timeout_source_new(0)
            : g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(s.base_input()), nullptr);
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
}

// libsoup reads until this would block, so guarded bytes never wait behind a poll.
gssize guard_read_nonblocking(GPollableInputStream* stream, void* data, gsize count, GError** error) {
    GuardState& s = state_of(stream);
    while (!s.has_ready()) {
        gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(s.base_input()), s.buffer,
                                                            sizeof s.buffer, nullptr, error);
        if (n <= 0)
            return n;
        s.guard_bytes(n);
    }
    return s.take(data, count);
}

// Gives up this stream's share only; the state lives on while another stream or a source holds
// one.
void guard_input_finalize(GObject* object) {
    delete reinterpret_cast<QuorvelGuardInput*>(object)->state;
    G_OBJECT_CLASS(quorvel_guard_input_parent_class)->finalize(object);
}

GuardState& output_state_of(gpointer output) {
    return **reinterpret_cast<QuorvelGuardOutput*>(output)->state;
}

// Never blocks and never refuses: what the kernel does not take now waits in the
// queue, so libsoup always hands over whole frames and keeps none of its own.
gssize guard_write_nonblocking(GPollableOutputStream* stream, const void* data, gsize count, GError** error) {
    GuardState& s = output_state_of(stream);
    gsize sent = 0;
    // A direct write is allowed only with an empty queue, or these bytes would overtake the ones
    // waiting.
    if (s.pending.empty()) {
        GError* failure = nullptr;
        gssize n = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(s.base_output()), data,
                                                              count, nullptr, &failure);
        // Only a real failure is reported. Would-block counts as 0 bytes sent, and everything is
        // queued.
        if (n < 0 && !g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
            g_propagate_error(error, failure);
            return -1;
        }
        g_clear_error(&failure);
        sent = n < 0 ? 0 : static_cast<gsize>(n);
    }
    if (sent < count) {
        // Copied, because `data` belongs to the caller and is only valid during the call. If the
        // kernel took 300 of 1000 bytes, 700 are queued and 1000 is returned.
        GBytes* rest = g_bytes_new(static_cast<const char*>(data) + sent, count - sent);
        s.queue(rest, 0);
        g_bytes_unref(rest);
    }
    return static_cast<gssize>(count);
}

// Even the blocking variant returns at once, since the queue takes what the kernel does not; there
// is nothing to cancel.
gssize guard_write(GOutputStream* stream, const void* data, gsize count, GCancellable*, GError** error) {
    return guard_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(stream), data, count, error);
}

gboolean guard_close_output(GOutputStream*, GCancellable*, GError**) {
    return TRUE; // the I/O stream closes the connection
}

gboolean guard_output_writable(GPollableOutputStream*) {
    return TRUE;
}

// Writes are accepted at any time, so the source fires on the next loop turn and does not watch
// the socket.
GSource* guard_output_source(GPollableOutputStream* stream, GCancellable* cancellable) {
    GSource* base = g_timeout_source_new(0);
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    return source;
}

void guard_output_finalize(GObject* object) {
    delete reinterpret_cast<QuorvelGuardOutput*>(object)->state;
    G_OBJECT_CLASS(quorvel_guard_output_parent_class)->finalize(object);
}

GInputStream* guard_stream_input(GIOStream* stream) {
    return reinterpret_cast<QuorvelGuardStream*>(stream)->input;
}

GOutputStream* guard_stream_output(GIOStream* stream) {
    return reinterpret_cast<QuorvelGuardStream*>(stream)->output;
}

// Closing the connection with output still waiting loses it (libsoup's close frame,
// among others): the connection then ends once it went out, or after a grace period.
constexpr guint kFlushBeforeCloseSeconds = 5;

gboolean guard_stream_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
    auto* self = reinterpret_cast<QuorvelGuardStream*>(stream);
    // Only marks the wrapper as closed: its close function leaves the connection alone.
    g_input_stream_close(self->input, nullptr, nullptr);
    GuardState& s = **self->state;
    // Success is reported although the connection is still open; on_writable or the grace timer
    // closes it later.
    if (!s.pending.empty()) {
        s.close_when_flushed(kFlushBeforeCloseSeconds);
        return TRUE;
    }
    return g_io_stream_close(s.base.get(), cancellable, error);
}

// GIOStream would close in a worker thread; the connection closes at once.
void guard_stream_close_async(GIOStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                              gpointer data) {
    // The task delivers the result through the main loop, so the callback does not run inside this
    // call.
    GTask* task = g_task_new(stream, cancellable, callback, data);
    GError* error = nullptr;
    if (guard_stream_close(stream, cancellable, &error))
        g_task_return_boolean(task, TRUE);
    else
        g_task_return_error(task, error);
    g_object_unref(task);
}

gboolean guard_stream_close_finish(GIOStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

void guard_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<QuorvelGuardStream*>(object);
    g_clear_object(&self->input);
    g_clear_object(&self->output);
    // The child streams have shares of their own, so one that somebody still references keeps a
    // valid state.
    delete self->state;
    G_OBJECT_CLASS(quorvel_guard_stream_parent_class)->finalize(object);
}

} // namespace

extern "C" {

static void quorvel_guard_input_init(QuorvelGuardInput*) {}

static void quorvel_guard_input_class_init(QuorvelGuardInputClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = guard_input_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = guard_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = guard_close_input;
}

static void quorvel_guard_input_pollable_init(GPollableInputStreamInterface* iface) {
    // GIO permits the other pollable methods only when this returns TRUE.
    iface->can_poll = guard_can_poll;
    iface->is_readable = guard_is_readable;
    iface->create_source = guard_create_source;
    iface->read_nonblocking = guard_read_nonblocking;
}

static void quorvel_guard_output_init(QuorvelGuardOutput*) {}

static void quorvel_guard_output_class_init(QuorvelGuardOutputClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = guard_output_finalize;
    G_OUTPUT_STREAM_CLASS(klass)->write_fn = guard_write;
    G_OUTPUT_STREAM_CLASS(klass)->close_fn = guard_close_output;
}

static void quorvel_guard_output_pollable_init(GPollableOutputStreamInterface* iface) {
    iface->can_poll = [](GPollableOutputStream*) -> gboolean { return TRUE; };
    iface->is_writable = guard_output_writable;
    iface->create_source = guard_output_source;
    iface->write_nonblocking = guard_write_nonblocking;
}

static void quorvel_guard_stream_init(QuorvelGuardStream*) {}

static void quorvel_guard_stream_class_init(QuorvelGuardStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = guard_stream_finalize;
    GIOStreamClass* io = G_IO_STREAM_CLASS(klass);
    io->get_input_stream = guard_stream_input;
    io->get_output_stream = guard_stream_output;
    io->close_fn = guard_stream_close;
    io->close_async = guard_stream_close_async;
    io->close_finish = guard_stream_close_finish;
}

} // extern "C"

namespace quorvel {

// Wraps `base` and returns a new reference that the caller owns. Each object gets its share of the
// state right after creation, because its methods and its finalizer dereference or delete it
// without a null test.
GIOStream* guarded_stream_new(GIOStream* base, std::uint64_t max_message) {
    auto state = std::make_shared<GuardedOutput>(max_message);
    state->base = GRef<GIOStream>::ref(base);
    auto* input = static_cast<QuorvelGuardInput*>(g_object_new(quorvel_guard_input_get_type(), nullptr));
    input->state = new StateRef(state);
    auto* stream = static_cast<QuorvelGuardStream*>(g_object_new(quorvel_guard_stream_get_type(), nullptr));
    stream->state = new StateRef(state);
    stream->input = G_INPUT_STREAM(input);
    auto* output = static_cast<QuorvelGuardOutput*>(g_object_new(quorvel_guard_output_get_type(), nullptr));
    output->state = new StateRef(state);
    stream->output = G_OUTPUT_STREAM(output);
    return G_IO_STREAM(stream);
}

// Must run before the first bytes are read: a violation found earlier sets `reported` without a
// socket to close, and no later one retries. `guarded` must come from guarded_stream_new.
void guard_websocket(GIOStream* guarded, SoupWebsocketConnection* socket) {
    g_weak_ref_set(&(*reinterpret_cast<QuorvelGuardStream*>(guarded)->state)->socket, socket);
}

// Null when the WebSocket does not run on a guarded stream. The pointer is borrowed and holds only
// as long as something keeps the state alive, normally the stream.
GuardedOutput* websocket_output(SoupWebsocketConnection* socket) {
    GIOStream* stream = soup_websocket_connection_get_io_stream(socket);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(stream, quorvel_guard_stream_get_type()))
        return nullptr;
    return static_cast<GuardedOutput*>((*reinterpret_cast<QuorvelGuardStream*>(stream)->state).get());
}

// Gives the descriptor for a direct write only when nothing waits and no close is pending; on -1
// the bytes belong in guarded_output_queue, which keeps the order.
int guarded_output_ready_fd(GuardedOutput* output) {
    return output->pending.empty() && !output->close_deferred ? output->fd() : -1;
}

// `offset` is what already went out directly: after 400 of 1000 bytes, pass 400 to queue the other
// 600. Once a close is deferred new bytes are dropped, so that the queue can run empty.
void guarded_output_queue(GuardedOutput* output, GBytes* bytes, std::size_t offset) {
    if (!output->close_deferred)
        output->queue(bytes, offset);
}

GSocket* websocket_tcp_socket(SoupWebsocketConnection* socket) {
    GIOStream* stream = soup_websocket_connection_get_io_stream(socket);
    // Looks through the guard to the real connection, since the wrapper itself is not a socket
    // connection. The returned socket is borrowed.
    if (G_TYPE_CHECK_INSTANCE_TYPE(stream, quorvel_guard_stream_get_type()))
        stream = (*reinterpret_cast<QuorvelGuardStream*>(stream)->state)->base.get();
    if (!G_IS_SOCKET_CONNECTION(stream))
        return nullptr;
    return g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
}

} // namespace quorvel
