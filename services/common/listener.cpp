#include "common/listener.h"

#include "common/http_parse.h"
#include "common/json_util.h"
#include "common/websocket_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// Bytes read ahead of the parser (pipelined requests, a body in progress).
constexpr std::size_t kReadAhead = 64 * 1024;
// A body of a known length that the service does not take (over its route's limit, or
// refused from its head) is answered at once and then read away unseen, up to this
// much beyond the route's limit, so that a client that sends its whole body before it
// reads gets the answer instead of a reset, and the connection goes on.
constexpr std::size_t kDiscardBeyondLimit = 64 * 1024 * 1024;
// Input read away after an answer that ends the connection, before it is dropped.
constexpr std::size_t kMaxDrain = 16 * 1024 * 1024;
// Fixed by the WebSocket protocol: it is appended to the client's key before hashing, so changing
// it breaks every handshake.
constexpr const char* kWebsocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Taken in UTC, which is what makes the literal GMT correct. The GLib string is copied into out
// before it is freed.
std::string http_date() {
    GDateTime* now = g_date_time_new_now_utc();
    char* text = g_date_time_format(now, "%a, %d %b %Y %H:%M:%S GMT");
    std::string out = text ? text : "";
    g_free(text);
    g_date_time_unref(now);
    return out;
}

// The client's text is echoed in a response header, so line breaks and colons must not survive.
// Other characters are dropped rather than refused: "X_Id" becomes "XId".
std::string safe_header_list(const std::string& requested) {
    std::string out;
    for (char c : requested)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ',' || c == ' ')
            out.push_back(c);
    return out;
}

const char* reason_phrase(int status) {
    // libsoup's table lacks the newer codes.
    switch (status) {
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return soup_status_get_phrase(static_cast<guint>(status));
    }
}

} // namespace

// One accepted TCP connection. Async operations hold a shared_ptr, so the
// object lives until the last callback returned, even after the listener forgot it.
struct Listener::Connection : std::enable_shared_from_this<Listener::Connection> {
    // Waiting: the answer is being worked out elsewhere (a password hash on a worker
    // thread); input is buffered but no further request is read until it is sent.
    enum class Phase { Head, Body, Waiting, Upgrading, Done, Draining };

    // Not owned. It stays valid while closed is false, because the Listener's destructor runs
    // stop, which closes the connections it still tracks.
    Listener* owner = nullptr;
    std::uint64_t id = 0;
    GRef<GSocketConnection> stream;
    // Shared by the reads and writes of this connection. A cancelled object stays cancelled, so
    // finish_upgrade replaces it before writing again.
    GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
    // Set by close or hand_over and not cleared again. Callbacks still in flight check it before
    // touching the stream or owner.
    bool closed = false;
    std::string remote_address; // for per-client attempt limits

    // Input.
    std::string in;
    char chunk[kReadChunk];
    bool reading = false;
    // The peer has finished sending but may still read, so pending answers are written while no
    // new read starts.
    bool peer_eof = false;

    // Output.
    std::string out;
    // How much of out has been written. out.size() - out_offset is the backlog that pump and
    // process compare with max_pending_output.
    std::size_t out_offset = 0;
    bool writing = false;
    bool close_after_write = false;
    bool drain_after_write = false; // input may still be arriving: read it away before closing
    std::size_t drained = 0;
    std::int64_t drain_started_ms = 0;
    std::int64_t write_started_ms = 0;

    // The request being read.
    Phase phase = Phase::Head;
    std::int64_t idle_since_ms = 0;
    std::int64_t request_started_ms = 0;
    bool request_started = false;
    unsigned served = 0;
    Request request;
    std::string target;
    bool keep_alive = true;
    bool chunked = false;
    std::size_t content_length = 0;
    std::size_t body_left = 0;         // of a Content-Length body
    std::size_t body_limit = 0;        // the route's
    ApiError too_large;                // the route's answer to a body over its limit
    std::optional<HeadScan> head_scan; // an incomplete head, to resume from
    std::optional<ChunkedDecoder> chunks;
    std::string decoded;            // chunked data on its way to the body or the sink
    std::unique_ptr<BodySink> sink; // a streaming route's body goes there as it arrives
    bool discarding = false;        // the body was answered already and is read away unseen

    void start() {
        idle_since_ms = owner->m_clock.now_ms();
        pump();
    }

    // Keeps one read outstanding while there is room for more input.
    void pump() {
        if (closed || reading || peer_eof || phase == Phase::Upgrading || phase == Phase::Done)
            return;
        if (phase == Phase::Draining) {
            read_more();
            return;
        }
        if (out.size() - out_offset > owner->m_limits.max_pending_output)
            return;
        // Bodies are taken out of `in` as they arrive, so this holds for them too.
        if (in.size() >= kReadAhead)
            return;
        read_more();
    }

    void read_more() {
        reading = true;
        // GLib carries a plain pointer, so a heap-allocated shared_ptr keeps this object, and with
        // it the chunk buffer, alive until on_read deletes it.
        auto* hold = new std::shared_ptr<Connection>(shared_from_this());
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(stream.get())), chunk,
                                  sizeof chunk, G_PRIORITY_DEFAULT, cancellable.get(), &Connection::on_read,
                                  hold);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the reference made in read_more; it is released on return, so self stays
        // valid even if close drops the Listener's reference meanwhile.
        std::unique_ptr<std::shared_ptr<Connection>> hold(static_cast<std::shared_ptr<Connection>*>(data));
        Connection& self = **hold;
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        self.reading = false;
        if (self.closed) {
            g_clear_error(&error);
            return;
        }
        if (n < 0) {
            bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            // begin_upgrade cancels the read on purpose, so this error means the stream is now
            // free for the handshake. Other errors end the connection.
            if (cancelled && self.phase == Phase::Upgrading) {
                self.finish_upgrade();
                return;
            }
            self.close();
            return;
        }
        // The answer is already sent and this input is thrown away, so it is counted but not
        // stored. End of input or more than kMaxDrain bytes closes the connection.
        if (self.phase == Phase::Draining) {
            self.drained += static_cast<std::size_t>(n);
            if (n == 0 || self.drained > kMaxDrain)
                self.close();
            else
                self.read_more();
            return;
        }
        if (n == 0)
            self.peer_eof = true;
        else
            self.in.append(self.chunk, static_cast<std::size_t>(n));
        // The read finished before the cancellation reached it. Its data or end of input is
        // recorded above, which makes finish_upgrade refuse the handshake.
        if (self.phase == Phase::Upgrading) {
            self.finish_upgrade();
            return;
        }
        self.process();
        self.after_input();
    }

    void after_input() {
        if (closed)
            return;
        if (peer_eof && !writing && out_offset >= out.size()) {
            // The peer is gone or only half-closed: answer what is incomplete, then end.
            // Nor does a body being read away need more than the answer it had.
            if ((phase == Phase::Head && in.empty() && !request_started) || discarding) {
                close();
                return;
            }
            if (phase == Phase::Head || phase == Phase::Body) {
                fail_request({400, "Incomplete request"});
                return;
            }
        }
        pump();
    }

    // Parses as many complete requests as the input holds.
    void process() {
        while (!closed && (phase == Phase::Head || phase == Phase::Body)) {
            if (out.size() - out_offset > owner->m_limits.max_pending_output)
                return;
            if (phase == Phase::Head && (in.empty() || !read_head()))
                return;
            if (phase == Phase::Body && !read_body())
                return;
        }
    }

    HttpParseLimits parse_limits() const {
        HttpParseLimits limits;
        limits.max_request_line = owner->m_limits.max_request_line;
        limits.max_head = owner->m_limits.max_header_bytes;
        return limits;
    }

    // Returns true when the head is complete and was accepted.
    bool read_head() {
        HeadScan scan = scan_head(in, parse_limits(), head_scan ? &*head_scan : nullptr);
        head_scan.reset();
        if (scan.begun && !request_started) {
            request_started = true;
            request_started_ms = owner->m_clock.now_ms();
        }
        switch (scan.state) {
        case ParseState::Failed:
            request = Request{};
            fail_request(scan.error);
            return false;
        case ParseState::Incomplete:
            // Empty lines between requests are dropped as they come.
            if (!scan.begun)
                in.erase(0, scan.start);
            else
                head_scan = scan;
            return false;
        case ParseState::Complete:
            break;
        }
        auto head = parse_head(std::string_view(in).substr(scan.start, scan.end - scan.start));
        in.erase(0, scan.end);
        if (!head) {
            request = Request{};
            fail_request(head.error());
            return false;
        }
        return accept_head(std::move(*head));
    }

    // Returns true when the body (or the next request) is to be read now.
    bool accept_head(RequestHead head) {
        request = Request{};
        request.remote_address = remote_address;
        request.method = parse_method(head.method);
        request.headers = std::move(head.headers);
        target = std::move(head.target);
        keep_alive = head.keep_alive;
        chunked = head.framing == BodyFraming::Chunked;
        content_length = head.content_length;
        body_left = content_length;
        chunks.reset();
        sink.reset();
        discarding = false;

        std::string path = target.substr(0, target.find('?'));
        request.path = path;
        auto segments = split_path(path);
        if (!segments) {
            fail_request({400, "Malformed path"});
            return false;
        }
        request.segments = std::move(*segments);
        if (std::size_t q = target.find('?'); q != std::string::npos)
            request.query = parse_query(std::string_view(target).substr(q + 1));
        Method routed = request.method == Method::Head ? Method::Get : request.method;
        const Router& router = owner->m_router;
        body_limit = router.body_limit(routed, request.segments);
        too_large = router.too_large(routed, request.segments);
        // The client waits for a 100 Continue before it sends the body.
        bool waiting = head.expect_continue && (chunked || content_length > 0) && in.empty();
        if (content_length > body_limit) {
            if (!refuse_body(Response::error(too_large), waiting))
                return false;
        } else if (routed == request.method && router.streams(routed, request.segments)) {
            StreamStart start = router.open_stream(request);
            if (start.sink)
                sink = std::move(start.sink);
            else if (!refuse_body(std::move(start.refusal), waiting))
                return false;
        }
        if (chunked)
            chunks.emplace(body_limit, parse_limits());
        else if (!sink && !discarding)
            request.body.reserve(content_length);
        phase = Phase::Body;
        if (waiting && !discarding)
            queue("HTTP/1.1 100 Continue\r\n\r\n");
        return true;
    }

    // A body the service will not take is answered now. A client waiting for 100 Continue
    // has sent nothing and may or may not send it after the answer, so the connection
    // ends. Otherwise the body is read away unseen and the connection serves the next
    // request, unless its length is over what that is worth (a chunked one is read away
    // up to the route's limit, as it would have been read). Returns true when the body
    // is to be read away.
    bool refuse_body(Response answer, bool waiting) {
        bool read_away = !waiting && keep_alive && !peer_eof &&
                         (chunked || content_length <= body_limit + kDiscardBeyondLimit);
        if (!read_away) {
            answer_and_end(std::move(answer));
            return false;
        }
        sink.reset();
        discarding = true;
        owner->apply_cors(request, answer, false);
        respond(answer, request.method == Method::Head);
        return true;
    }

    // After an answer already sent: no more requests on this connection.
    void end_after_answer() {
        keep_alive = false;
        phase = Phase::Done;
        in.clear();
        close_after_write = true;
        drain_after_write = !peer_eof;
        flush();
    }

    // The body's bytes as they arrive: to the sink, into the request, or nowhere. Returns
    // false when the sink failed, and the request was answered and ended.
    bool take_body(std::string_view bytes) {
        if (discarding)
            return true;
        if (!sink) {
            request.body.append(bytes);
            return true;
        }
        try {
            sink->write(bytes);
            return true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel-services: %s: a streamed body failed: %s\n", owner->m_name.c_str(),
                         e.what());
            answer_and_end(Response::error({500, "Internal server error"}));
            return false;
        }
    }

    // Returns true when the body is complete (and the request answered).
    bool read_body() {
        if (!chunked) {
            std::size_t take = std::min(in.size(), body_left);
            if (!take_body(std::string_view(in).substr(0, take)))
                return false;
            in.erase(0, take);
            body_left -= take;
            if (body_left > 0)
                return false;
            complete();
            return true;
        }
        auto step = chunks->feed(in, decoded);
        in.erase(0, step.consumed);
        bool taken = take_body(decoded);
        decoded.clear();
        if (!taken)
            return false;
        switch (step.state) {
        case ParseState::Incomplete:
            return false;
        case ParseState::Failed:
            // A body read away that goes wrong, or on over the limit, ends the connection:
            // its answer is out already. Over the limit is answered with the route's text.
            if (discarding)
                end_after_answer();
            else if (chunks->error().status == 413)
                answer_and_end(Response::error(too_large));
            else
                fail_request(chunks->error());
            return false;
        case ParseState::Complete:
            break;
        }
        complete();
        return true;
    }

    void complete() {
        ++served;
        phase = Phase::Head;
        request_started = false;
        idle_since_ms = owner->m_clock.now_ms();
        bool head_only = request.method == Method::Head;
        if (discarding) {
            discarding = false; // answered when it was refused
            return;
        }
        if (request.method == Method::Get && owner->m_sockets.count(request.path) &&
            request.header("upgrade")) {
            begin_upgrade();
            return;
        }
        Response response = sink ? owner->finish_stream(request, *sink) : owner->answer(request);
        // Its answer needs nothing of it: what it held (an upload's slot) is free now.
        sink.reset();
        if (!response.deferred) {
            respond(response, head_only);
            return;
        }
        phase = Phase::Waiting;
        std::weak_ptr<Connection> weak = weak_from_this();
        auto start = std::move(response.deferred);
        start([weak, head_only, asked = request](const Response& later) {
            auto self = weak.lock();
            if (!self || self->closed || self->phase != Phase::Waiting)
                return;
            Response answer = later;
            self->owner->apply_cors(asked, answer, false);
            self->phase = Phase::Head;
            self->idle_since_ms = self->owner->m_clock.now_ms();
            self->respond(answer, head_only);
            self->process();
            self->after_input();
        });
    }

    void fail_request(const ApiError& failure) {
        answer_and_end(Response::error({failure.status, failure.message}));
    }

    // The rest of the input cannot be framed any more, or is not wanted: answer and end.
    void answer_and_end(Response answer) {
        keep_alive = false;
        phase = Phase::Done;
        in.clear();
        sink.reset();
        discarding = false;
        drain_after_write = !peer_eof;
        owner->apply_cors(request, answer, false);
        respond(answer, false);
    }

    void respond(const Response& response, bool head_only) {
        bool close_it = !keep_alive || peer_eof;
        for (const auto& [name, value] : response.headers)
            if (to_lower_ascii(name) == "connection" && header_has_token(value, "close"))
                close_it = true;
        std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
        text += reason_phrase(response.status);
        text += "\r\nDate: " + http_date() + "\r\nServer: quorvel-services\r\n";
        bool has_body = response.status != 204 && response.status != 304 && response.status >= 200;
        if (has_body && !response.content_type.empty())
            text += "Content-Type: " + response.content_type + "\r\n";
        if (has_body)
            text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            std::string key = to_lower_ascii(name);
            if (key == "connection" || key == "content-length" || key == "content-type" ||
                key == "transfer-encoding")
                continue;
            text += name + ": " + value + "\r\n";
        }
        if (close_it) {
            text += "Connection: close\r\n";
        } else {
            text += "Connection: keep-alive\r\n";
            text += "Keep-Alive: timeout=" + std::to_string(owner->m_limits.idle_timeout_ms / 1000) + "\r\n";
        }
        text += "\r\n";
        if (has_body && !head_only)
            text += response.body;
        queue(std::move(text));
        if (close_it) {
            close_after_write = true;
            phase = Phase::Done;
        }
    }

    void queue(std::string text) {
        if (closed)
            return;
        if (out_offset == out.size()) {
            out = std::move(text);
            out_offset = 0;
        } else {
            out += text;
        }
        flush();
    }

    void flush() {
        if (closed || writing)
            return;
        // What follows an empty output depends on the state: drain or close after a final answer,
        // hand the stream over after the 101, otherwise wait for more.
        if (out_offset >= out.size()) {
            out.clear();
            out_offset = 0;
            if (close_after_write && drain_after_write)
                drain();
            else if (close_after_write)
                close();
            else if (phase == Phase::Upgrading)
                hand_over();
            return;
        }
        writing = true;
        write_started_ms = owner->m_clock.now_ms();
        auto* hold = new std::shared_ptr<Connection>(shared_from_this());
        g_output_stream_write_async(g_io_stream_get_output_stream(G_IO_STREAM(stream.get())),
                                    out.data() + out_offset, out.size() - out_offset, G_PRIORITY_DEFAULT,
                                    cancellable.get(), &Connection::on_written, hold);
    }

    static void on_written(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Connection>> hold(static_cast<std::shared_ptr<Connection>*>(data));
        Connection& self = **hold;
        GError* error = nullptr;
        gssize n = g_output_stream_write_finish(G_OUTPUT_STREAM(source), result, &error);
        self.writing = false;
        g_clear_error(&error);
        if (self.closed)
            return;
        if (n < 0) {
            self.close();
            return;
        }
        // A write may be partial: if 400 of 1000 bytes went out, flush continues at offset 400
        // with the remaining 600.
        self.out_offset += static_cast<std::size_t>(n);
        self.flush();
        if (self.closed || self.phase == Phase::Upgrading)
            return;
        // Room in the output again: parse what was held back.
        self.process();
        self.after_input();
    }

    // WebSocket handshake: validated here, answered once no read is pending, so
    // that libsoup's WebSocket gets the stream with nothing of ours in flight.
    void begin_upgrade() {
        Response refusal;
        bool refused = true;
        auto origin = request.header("origin");
        auto key = request.header("sec-websocket-key");
        if (origin && !owner->m_origins.allows(*origin)) {
            refusal = Response::error(forbidden("Origin not allowed"));
        } else if (!header_has_token(request.header("upgrade").value_or(""), "websocket") ||
                   !header_has_token(request.header("connection").value_or(""), "upgrade") || !key ||
                   key->size() != 24) {
            refusal = Response::error(bad_request("Invalid WebSocket handshake"));
        } else if (request.header("sec-websocket-version").value_or("") != "13") {
            refusal = Response::error(bad_request("Unsupported WebSocket version"));
            refusal.headers.emplace_back("Sec-WebSocket-Version", "13");
        } else {
            refused = false;
        }
        if (refused) {
            owner->apply_cors(request, refusal, false);
            respond(refusal, false);
            return;
        }
        phase = Phase::Upgrading;
        if (reading)
            g_cancellable_cancel(cancellable.get());
        else
            finish_upgrade();
    }

    void finish_upgrade() {
        // The old object may have been cancelled to stop the read, and the handshake write would
        // then fail at once.
        cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
        if (!in.empty() || peer_eof) {
            // Frames before the handshake was answered: not a WebSocket client.
            phase = Phase::Head;
            keep_alive = false;
            respond(Response::error(bad_request("Invalid WebSocket handshake")), false);
            return;
        }
        std::string key = request.header("sec-websocket-key").value_or("") + kWebsocketGuid;
        // The accept value is the base64 form of the SHA-1 over key and GUID: 20 bytes become 28
        // characters, which the client compares with its own result.
        guint8 digest[20];
        gsize digest_len = sizeof digest;
        GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
        g_checksum_update(sha1, reinterpret_cast<const guchar*>(key.data()), static_cast<gssize>(key.size()));
        g_checksum_get_digest(sha1, digest, &digest_len);
        g_checksum_free(sha1);
        char* accept = g_base64_encode(digest, digest_len);
        std::string text = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: ";
        text += accept;
        text += "\r\nDate: " + http_date() + "\r\n\r\n";
        g_free(accept);
        // When this is fully written, flush finds the phase still Upgrading and calls hand_over.
        queue(std::move(text));
    }

    void hand_over() {
        std::string uri_text = "ws://127.0.0.1:" + std::to_string(owner->m_port) + target;
        GUri* uri = g_uri_parse(uri_text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
        auto origin = request.header("origin");
        auto guarded = GRef<GIOStream>::adopt(guarded_stream_new(G_IO_STREAM(stream.get())));
        SoupWebsocketConnection* socket =
            soup_websocket_connection_new(guarded.get(), uri, SOUP_WEBSOCKET_CONNECTION_SERVER,
                                          origin ? origin->c_str() : nullptr, nullptr, nullptr);
        if (uri)
            g_uri_unref(uri);
        // The guard refuses larger messages before libsoup would see them.
        soup_websocket_connection_set_max_incoming_payload_size(socket, kMaxIncomingMessage + 1);
        guard_websocket(guarded.get(), socket);
        Listener* listener = owner;
        // Copied: forgetting the connection destroys this object and its request.
        SocketCallback callback = listener->m_sockets.at(request.path);
        closed = true; // the stream belongs to the WebSocket now
        listener->forget(id);
        callback(socket);
        g_object_unref(socket);
    }

    // Closing with unread input would reset the connection and destroy the answer
    // before the client read it: end our side, then read the rest away.
    void drain() {
        phase = Phase::Draining;
        drain_started_ms = owner->m_clock.now_ms();
        // Shuts down sending only: the client sees the end of the answer while its remaining input
        // can still be read.
        g_socket_shutdown(g_socket_connection_get_socket(stream.get()), FALSE, TRUE, nullptr);
        if (!reading)
            read_more();
    }

    void close() {
        if (closed)
            return;
        closed = true;
        // Now, while the listener and what the sink refers to still exist.
        sink.reset();
        g_cancellable_cancel(cancellable.get());
        g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr);
        owner->forget(id);
    }

    // Kept alive between requests with nothing in flight: closing it loses nothing.
    bool idle_between_requests() const {
        return !closed && phase == Phase::Head && !request_started && served > 0 && in.empty() && !writing &&
               out_offset >= out.size();
    }

    void sweep(std::int64_t now) {
        const ListenerLimits& limits = owner->m_limits;
        if (phase == Phase::Draining) {
            if (now - drain_started_ms >= limits.request_timeout_ms)
                close();
            return;
        }
        if (writing || out_offset < out.size()) {
            if (now - write_started_ms >= limits.write_timeout_ms)
                close();
            return;
        }
        if (phase != Phase::Head && phase != Phase::Body)
            return;
        if (request_started || phase == Phase::Body) {
            if (now - request_started_ms < limits.request_timeout_ms)
                return;
            if (discarding)
                end_after_answer();
            else
                fail_request({408, "Request timed out"});
            return;
        }
        if (served == 0) {
            // A connection that never sent a request: nothing can cross the 408.
            if (now - idle_since_ms >= limits.request_timeout_ms)
                fail_request({408, "Request timed out"});
            return;
        }
        // Between requests the connection ends without an answer, which a client
        // reusing it at that moment could take for the answer to its new request.
        if (now - idle_since_ms >= limits.idle_timeout_ms)
            close();
    }
};

Listener::Listener(std::string name, const Router& router, const OriginPolicy& origins, const Clock& clock,
                   ListenerLimits limits)
    : m_name(std::move(name)), m_router(router), m_origins(origins), m_clock(clock), m_limits(limits) {}

Listener::~Listener() {
    stop();
}

ApiResult<std::uint16_t> Listener::listen(std::uint16_t port) {
    // Created inactive, so no connection is accepted before the address is bound and the signal
    // handler connected.
    m_service = GRef<GSocketService>::adopt(
        G_SOCKET_SERVICE(g_object_new(G_TYPE_SOCKET_SERVICE, "active", FALSE, nullptr)));
    // Hundreds of sockets reconnect at once after a restart; a short queue turns
    // that into seconds of SYN retries.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(m_service.get()), m_limits.backlog);
    // Binding to the IPv4 loopback address makes the port reachable from this machine only.
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    gboolean bound =
        g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
    g_object_unref(address);
    if (!bound) {
        m_service.reset();
        return ApiError{500, m_name + ": cannot listen on port " + std::to_string(port) + ": " +
                                 take_error_message(error)};
    }
    // Read back from the bound address: with port 0 the system chooses the number. It is returned
    // to the caller and used in the WebSocket URI.
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(m_service.get(), "incoming", G_CALLBACK(&Listener::on_incoming), this);
    g_socket_service_start(m_service.get());
    return m_port;
}

void Listener::stop() {
    if (m_service) {
        g_signal_handlers_disconnect_by_data(m_service.get(), this);
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
        m_service.reset();
    }
    auto connections = std::move(m_connections);
    m_connections.clear();
    m_per_address.clear();
    for (auto& [id, connection] : connections)
        connection->close();
}

void Listener::sweep() {
    std::int64_t now = m_clock.now_ms();
    // The copied pointers let a timed-out connection remove itself from the map during the loop
    // and keep it alive until its own sweep returns.
    std::vector<std::shared_ptr<Connection>> all;
    all.reserve(m_connections.size());
    for (auto& [id, connection] : m_connections)
        all.push_back(connection);
    for (auto& connection : all)
        connection->sweep(now);
}

void Listener::forget(std::uint64_t id) {
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    count_address(it->second->remote_address, -1);
    m_connections.erase(it);
}

bool Listener::close_idle_connection(const std::string& address) {
    std::shared_ptr<Connection> oldest;
    for (auto& [id, connection] : m_connections)
        if (connection->remote_address == address && connection->idle_between_requests() &&
            (!oldest || connection->idle_since_ms < oldest->idle_since_ms))
            oldest = connection;
    if (!oldest)
        return false;
    oldest->close();
    return true;
}

void Listener::count_address(const std::string& address, int delta) {
    std::size_t& open = m_per_address[address];
    open += static_cast<std::size_t>(delta);
    if (open == 0)
        m_per_address.erase(address);
}

namespace {

std::string remote_address_of(GSocketConnection* connection) {
    auto address = GRef<GSocketAddress>::adopt(g_socket_connection_get_remote_address(connection, nullptr));
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address.get()))
        return {};
    GUnique<char> text(
        g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address.get()))));
    return text ? text.get() : "";
}

} // namespace

gboolean Listener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self_ptr) {
    auto* self = static_cast<Listener*>(self_ptr);
    std::string address = remote_address_of(connection);
    auto from_address = self->m_per_address.find(address);
    bool address_full = from_address != self->m_per_address.end() &&
                        from_address->second >= self->m_limits.max_connections_per_address;
    // Refused at once, like connections over the listener's cap: an answer would need
    // the descriptor held while the request is read away. A client at its cap first
    // gets its longest-idle kept-alive connection back, as an idle time-out would.
    if (self->m_connections.size() >= self->m_limits.max_connections ||
        (address_full && !self->close_idle_connection(address))) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto conn = std::make_shared<Connection>();
    conn->owner = self;
    conn->id = self->m_next_id++;
    conn->remote_address = std::move(address);
    self->count_address(conn->remote_address, 1);
    conn->stream = GRef<GSocketConnection>::ref(connection);
    g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    self->m_connections.emplace(conn->id, conn);
    conn->start();
    return TRUE;
}

void Listener::add_websocket(const char* path, SocketCallback callback) {
    // Matched against the exact request path without the query; registering a path again replaces
    // its callback.
    m_sockets[path] = std::move(callback);
}

void Listener::apply_cors(const Request& request, Response& response, bool preflight) const {
    // Added even when no origin is allowed, because a cache must not reuse this answer for a
    // request from another origin.
    response.headers.emplace_back("Vary", "Origin");
    auto origin = request.header("origin");
    if (!origin || !m_origins.allows(*origin))
        return;
    response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
    // The remaining headers matter only for an OPTIONS preflight.
    if (!preflight)
        return;
    response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    auto requested = request.header("access-control-request-headers");
    std::string allowed = requested ? safe_header_list(*requested) : std::string();
    // The requested names are echoed after filtering; with none requested or none left, the two
    // usual ones are listed.
    response.headers.emplace_back("Access-Control-Allow-Headers",
                                  allowed.empty() ? "Authorization, Content-Type" : allowed);
    if (request.header("access-control-request-private-network"))
        response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
    response.headers.emplace_back("Access-Control-Max-Age", "600");
}

Response Listener::finish_stream(Request& request, BodySink& sink) const {
    Response r = m_router.finish_stream(request, sink);
    apply_cors(request, r, false);
    return r;
}

Response Listener::answer(Request& request) const {
    try {
        // Every OPTIONS request is answered here as a preflight and does not reach the router.
        if (request.method == Method::Options) {
            Response r = Response::no_content();
            apply_cors(request, r, true);
            return r;
        }
        // Handlers see GET; the caller has remembered that it was HEAD and leaves out the body.
        if (request.method == Method::Head)
            request.method = Method::Get;
        Response r = m_router.dispatch(request);
        apply_cors(request, r, false);
        return r;
    } catch (const std::exception& e) {
        // The exception text goes to the log only, and the client gets a general message. CORS
        // headers are added here as well, so that a browser page can read the 500.
        std::fprintf(stderr, "quorvel-services: %s: request failed: %s\n", m_name.c_str(), e.what());
        Response r = Response::error({500, "Internal server error"});
        apply_cors(request, r, false);
        return r;
    }
}

} // namespace quorvel
