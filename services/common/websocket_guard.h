#pragma once

// A guard in front of libsoup's WebSocket reader. libsoup reads the frames, but a
// few client frames it answers wrongly: a close reason that is not UTF-8 gets 1002
// (RFC 6455 asks for 1007), and a frame too large, or a 64-bit length with its top
// bit set, ends the TCP connection without a close frame (a reset, when the client
// is still sending). The guard follows the frame headers as the bytes arrive,
// passes the frames to libsoup untouched, and stops at these: it keeps the
// offending frame from libsoup, closes the socket with the right code and reads
// away what follows, handing on only the client's answering close frame.

#include <cstddef>
#include <cstdint>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Client messages (all fragments together) larger than this close the socket with 1009.
inline constexpr std::size_t kMaxIncomingMessage = 128 * 1024;

struct FrameViolation {
    unsigned short code;
    const char* reason;
};

// The frame check itself, pure: bytes from the client in, bytes for libsoup out.
class FrameGuard {
  public:
    explicit FrameGuard(std::uint64_t max_message = kMaxIncomingMessage) : m_max_message(max_message) {}

    // Takes the next bytes from the client and appends to `out` what libsoup may read.
    void feed(std::string_view in, std::string& out);
    // The first violation, once one was seen. From then on only a well-formed close
    // frame passes.
    const std::optional<FrameViolation>& violation() const { return m_violation; }

  private:
    enum class Phase { Header, Pass, Hold, Skip, Discard };
    void start_frame(std::string& out);
    void end_held_frame(std::string& out);
    void violate(unsigned short code, const char* reason);

    std::uint64_t m_max_message;
    Phase m_phase = Phase::Header;
    std::string m_frame; // the current frame's header (and, held, its payload)
    std::size_t m_header_size = 0;
    std::uint64_t m_left = 0;    // payload bytes of the current frame still to come
    std::uint64_t m_message = 0; // payload bytes of the current data message so far
    std::optional<FrameViolation> m_violation;
};

// A stream for libsoup's WebSocket over `base` whose input passes through a
// FrameGuard (transfer full). Give the WebSocket made on it to `guard_websocket`,
// which the guard closes on a violation.
GIOStream* guarded_stream_new(GIOStream* base, std::uint64_t max_message = kMaxIncomingMessage);
void guard_websocket(GIOStream* guarded, SoupWebsocketConnection* socket);
// The guarded stream's output: libsoup's own frames and frames written straight to the
// socket share one queue, so a frame serialised once can go to many sockets without a
// copy per socket. Null for a WebSocket that is not on a guarded stream.
struct GuardedOutput;
GuardedOutput* websocket_output(SoupWebsocketConnection* socket);
// The socket's descriptor when nothing waits in the queue (a direct write then lands
// in order), else -1. The descriptor may be written from another thread meanwhile.
int guarded_output_ready_fd(GuardedOutput* output);
// Queues `bytes` from `offset` on (what a direct write left), sharing them.
void guarded_output_queue(GuardedOutput* output, GBytes* bytes, std::size_t offset);
// The TCP socket under a WebSocket (guarded or not); null when there is none.
GSocket* websocket_tcp_socket(SoupWebsocketConnection* socket);

} // namespace quorvel
