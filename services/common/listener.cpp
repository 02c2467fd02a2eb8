/*
 * Serves HTTP/1.x on a loopback port with GLib asynchronous I/O and hands accepted WebSocket
 * upgrades to libsoup. on_incoming creates a Connection, whose reads append to one input buffer
 * that process cuts into heads and bodies; complete then obtains a response from answer and queues
 * it, and a finished write resumes parsing. The phase field decides what a callback may do next,
 * and closed stops late callbacks. Connections keep a raw pointer to the Listener, which closes
 * them in stop. After listen, sweep has to be called regularly, because the timeouts are applied
 * there.
 */
#include "common/listener.h"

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

// The most one read can deliver. A buffer of this size sits inside each Connection, so 1000
// connections use about 16 MB for it.
constexpr std::size_t kReadChunk = 16 * 1024;
// Bytes read ahead of the parser (pipelined requests, a body in progress).
constexpr std::size_t kReadAhead = 64 * 1024;
// Input read away after a refused request before the connection is dropped.
constexpr std::size_t kMaxDrain = 16 * 1024 * 1024;
// Fixed by the WebSocket protocol: it is appended to the client's key before hashing, so changing
// it breaks every handshake.
constexpr const char* kWebsocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
// Header names pass through here in read_head, which is why lookups elsewhere use lowercase names.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Strips just spaces and tabs, the optional whitespace around header values. The result points
// into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The characters HTTP permits in a method or header name; a space, colon or control character
// fails the test.
bool is_token_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A comma-separated header value contains `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
    std::string want = lower(token);
    std::size_t start = 0;
    // With <= an empty last part is still compared, and the loop ends because the last part sets
    // start to size + 1. In "keep-alive, Upgrade" the comma is at 10, so the second part starts at
    // 11 and is trimmed and lowered to "upgrade".
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos)
            end = value.size();
        if (lower(trim(value.substr(start, end - start))) == want)
            return true;
        start = end + 1;
    }
    return false;
}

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

// Why a request head or body was refused; fail_request turns it into the final response of the
// connection.
struct Failure {
    int status;
    std::string message;
};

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
    // Start of the wait for the next request: set when the connection opens, when a request is
    // complete and when a deferred answer arrives.
    std::int64_t idle_since_ms = 0;
    std::int64_t request_started_ms = 0;
    // True from the first byte that is not a blank line until the body is complete. It selects
    // which timer sweep applies.
    bool request_started = false;
    // Counts completely received requests. Zero tells sweep that a timeout may still be answered
    // with a 408.
    unsigned served = 0;
    Request request;
    // The raw request target including the query, kept because hand_over builds the WebSocket URI
    // from it.
    std::string target;
    bool http10 = false;
    bool keep_alive = true;
    bool chunked = false;
    std::size_t content_length = 0;
    // Replaced in read_head by the limit of the matched route, before any body byte is consumed.
    std::size_t body_limit = kDefaultBodyLimit;
    bool in_chunk_data = false;
    // Bytes of the current chunk still to come. It survives between reads, since a chunk may
    // arrive in pieces.
    std::size_t chunk_left = 0;
    bool in_trailers = false;

    void start() {
        idle_since_ms = owner->m_clock.now_ms();
        auto address =
            GRef<GSocketAddress>::adopt(g_socket_connection_get_remote_address(stream.get(), nullptr));
        // A missing or non-IP address leaves remote_address empty and the connection continues.
        // The text holds the address without the port.
        if (address && G_IS_INET_SOCKET_ADDRESS(address.get())) {
            GUnique<char> text(g_inet_address_to_string(
                g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address.get()))));
            if (text)
                remote_address = text.get();
        }
        pump();
    }

    // Keeps one read outstanding while there is room for more input.
    void pump() {
        // At most one read may be outstanding, because the reads share chunk. During an upgrade a
        // new read would take bytes that belong to libsoup.
        if (closed || reading || peer_eof || phase == Phase::Upgrading || phase == Phase::Done)
            return;
        if (phase == Phase::Draining) {
            read_more();
            return;
        }
        // A client that sends requests without reading the answers is paused here. on_written
        // comes back through after_input once output has gone out.
        if (out.size() - out_offset > owner->m_limits.max_pending_output)
            return;
        std::size_t room = kReadAhead;
        // A body of known length is taken from the buffer in one piece, so the room must cover it:
        // with the default 65536 a body of 100000 bytes would never complete. Chunked bodies are
        // consumed as they arrive and need no extra room.
        if (phase == Phase::Body && !chunked)
            room = std::max(room, content_length + 1);
        // The test comes before the read, so the buffer may pass the limit by one chunk: 65535
        // bytes held plus 16384 read makes 81919.
        if (in.size() >= room)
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
        // Waits until the output is empty, so answers to earlier requests are not cut off.
        // on_written calls this method again when the last of them is out.
        if (peer_eof && !writing && out_offset >= out.size()) {
            // The peer is gone or only half-closed: answer what is incomplete, then end.
            if (phase == Phase::Head && in.empty() && !request_started) {
                close();
                return;
            }
            // No more input can come, so a request that process could not finish will stay
            // incomplete. In phase Waiting the request is whole and its answer is still sent.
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
            // Stops before taking another pipelined request while too much output is unsent; the
            // input stays buffered and on_written calls process again.
            if (out.size() - out_offset > owner->m_limits.max_pending_output)
                return;
            if (phase == Phase::Head) {
                if (in.empty())
                    return;
                if (!request_started) {
                    // Empty lines between requests are allowed.
                    std::size_t skip = in.find_first_not_of("\r\n");
                    if (skip == std::string::npos) {
                        in.clear();
                        return;
                    }
                    in.erase(0, skip);
                    // Starts the request timer at the first real byte, so a head that trickles in
                    // is bounded by one total time and not by the gap between reads.
                    request_started = true;
                    request_started_ms = owner->m_clock.now_ms();
                }
                if (!parse_head())
                    return;
            }
            if (phase == Phase::Body && !read_body())
                return;
        }
    }

    // Returns true when the head is complete and was accepted.
    bool parse_head() {
        const ListenerLimits& limits = owner->m_limits;
        std::size_t line_end = in.find('\n');
        // A line that is already too long is refused without waiting for its newline. fail_request
        // sets phase to Done, so returning false also ends the loop in process.
        if (line_end == std::string::npos) {
            if (in.size() > limits.max_request_line)
                fail_request({414, "Request line too long"});
            return false;
        }
        if (line_end > limits.max_request_line) {
            fail_request({414, "Request line too long"});
            return false;
        }
        // The head ends at the earlier of CRLF CRLF and a bare LF LF. "GET / HTTP/1.1" is 14 bytes
        // long: with LF LF head_end is 14 and head_len 16, with CRLF CRLF they are 14 and 18.
        std::size_t head_end = in.find("\r\n\r\n");
        std::size_t head_len = head_end == std::string::npos ? std::string::npos : head_end + 4;
        if (std::size_t bare = in.find("\n\n"); bare != std::string::npos && bare + 2 < head_len) {
            head_end = bare;
            head_len = bare + 2;
        }
        if (head_end == std::string::npos) {
            if (in.size() > limits.max_header_bytes)
                fail_request({431, "Request headers too large"});
            return false;
        }
        if (head_len > limits.max_header_bytes) {
            fail_request({431, "Request headers too large"});
            return false;
        }
        std::string head = in.substr(0, head_end);
        // After this, the buffer starts with the body or the next request, which is the position
        // read_body depends on.
        in.erase(0, head_len);
        if (auto failure = read_head(head)) {
            fail_request(*failure);
            return false;
        }
        return true;
    }

    // Resets the framing state of the previous request, then parses the request line and headers,
    // finds the route's limit and decides how the body is delimited. On success phase is Body; a
    // returned Failure means the body cannot be read.
    std::optional<Failure> read_head(const std::string& head) {
        request = Request{};
        request.remote_address = remote_address;
        chunked = false;
        content_length = 0;
        in_chunk_data = false;
        in_trailers = false;
        chunk_left = 0;
        std::vector<std::string_view> lines;
        std::string_view rest(head);
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        if (lines.empty())
            return Failure{400, "Malformed request line"};
        std::string_view line = lines.front();
        // Exactly two spaces are accepted. In "GET /a?b=1 HTTP/1.1" sp1 is 3 and sp2 is 10, so the
        // target is the 6 characters "/a?b=1".
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
            line.find(' ', sp2 + 1) != std::string_view::npos)
            return Failure{400, "Malformed request line"};
        std::string_view method = line.substr(0, sp1);
        target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string_view version = line.substr(sp2 + 1);
        if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char))
            return Failure{400, "Malformed request line"};
        if (version == "HTTP/1.1")
            http10 = false;
        else if (version == "HTTP/1.0")
            http10 = true;
        else if (version.substr(0, 5) == "HTTP/")
            return Failure{505, "HTTP version not supported"};
        else
            return Failure{400, "Malformed request line"};
        // The default of each version: 1.1 stays open, 1.0 closes. The Connection header can
        // change it below.
        keep_alive = !http10;
        // Only targets starting with a slash are accepted, so "*" and full URLs are refused, as
        // are spaces and control characters.
        if (target.empty() || target.front() != '/' || std::any_of(target.begin(), target.end(), [](char c) {
                return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
            }))
            return Failure{400, "Malformed request target"};
        request.method = parse_method(method);

        std::optional<std::string> length_header;
        std::optional<std::string> encoding_header;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::string_view h = lines[i];
            if (h.empty())
                continue;
            // A leading blank would continue the previous header in old HTTP; refusing it keeps
            // one header to one line.
            if (h.front() == ' ' || h.front() == '\t')
                return Failure{400, "Malformed header"};
            std::size_t colon = h.find(':');
            if (colon == std::string_view::npos || colon == 0 ||
                !std::all_of(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(colon), is_token_char))
                return Failure{400, "Malformed header"};
            std::string name = lower(h.substr(0, colon));
            std::string_view value = trim(h.substr(colon + 1));
            if (value.find('\0') != std::string_view::npos)
                return Failure{400, "Malformed header"};
            if (name == "content-length") {
                // Repeated equal lengths are tolerated, different ones are not, since they would
                // disagree on where the next request begins.
                if (length_header && *length_header != value)
                    return Failure{400, "Conflicting Content-Length"};
                length_header = std::string(value);
            }
            if (name == "transfer-encoding")
                encoding_header =
                    encoding_header ? *encoding_header + ", " + std::string(value) : std::string(value);
            // Repeated headers are joined into one value. Cookies need "; " because a comma is not
            // their separator.
            auto [it, fresh] = request.headers.emplace(name, std::string(value));
            if (!fresh)
                it->second += (name == "cookie" ? "; " : ", ") + std::string(value);
        }
        if (auto connection = request.header("connection")) {
            if (has_token(*connection, "close"))
                keep_alive = false;
            else if (http10 && has_token(*connection, "keep-alive"))
                keep_alive = true;
        }

        std::string path = target.substr(0, target.find('?'));
        request.path = path;
        auto segments = split_path(path);
        if (!segments)
            return Failure{400, "Malformed path"};
        request.segments = std::move(*segments);
        if (std::size_t q = target.find('?'); q != std::string::npos)
            request.query = parse_query(std::string_view(target).substr(q + 1));
        // HEAD shares the GET route, so it must get that route's body limit too.
        Method routed = request.method == Method::Head ? Method::Get : request.method;
        body_limit = owner->m_router.body_limit(routed, request.segments);

        // With both headers present the end of the body would be ambiguous, and a wrong choice
        // would read body bytes as the next request.
        if (encoding_header) {
            if (length_header)
                return Failure{400, "Both Content-Length and Transfer-Encoding"};
            std::string codings = lower(*encoding_header);
            if (trim(codings) != "chunked")
                return Failure{501, "Unsupported transfer encoding"};
            chunked = true;
        } else if (length_header) {
            // 18 decimal digits fit in 64 bits, so stoull cannot overflow; the digit test also
            // excludes signs and the joined form "5, 5".
            if (length_header->empty() || length_header->size() > 18 ||
                !std::all_of(length_header->begin(), length_header->end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return Failure{400, "Malformed Content-Length"};
            content_length = std::stoull(*length_header);
            if (content_length > body_limit)
                return Failure{413, "Request body too large"};
        }
        phase = Phase::Body;
        if (auto expect = request.header("expect")) {
            if (lower(*expect) != "100-continue")
                return Failure{417, "Expectation failed"};
            // The interim answer is sent only if a body is expected and none of it has arrived; a
            // client that already started sending does not need it.
            if ((chunked || content_length > 0) && in.empty())
                queue("HTTP/1.1 100 Continue\r\n\r\n");
        }
        return std::nullopt;
    }

    // Returns true when the body is complete (and the request answered).
    bool read_body() {
        if (!chunked) {
            // The buffer is left untouched until the whole body is there. A request without a body
            // has length 0 and completes at once.
            if (in.size() < content_length)
                return false;
            request.body = in.substr(0, content_length);
            in.erase(0, content_length);
            complete();
            return true;
        }
        // For "5", "hello", "0" and an empty line, each ended by CRLF: the size line sets
        // chunk_left to 5, the data and its CRLF are removed, 0 switches to trailers and the empty
        // line completes the request. Returning false keeps the state for the next read.
        while (true) {
            if (in_chunk_data) {
                std::size_t take = std::min(chunk_left, in.size());
                request.body.append(in, 0, take);
                in.erase(0, take);
                chunk_left -= take;
                if (chunk_left > 0)
                    return false;
                // The data is complete but its CRLF is not. On the next call take is 0, so
                // execution arrives here again without adding to the body.
                if (in.size() < 2)
                    return false;
                if (in.compare(0, 2, "\r\n") != 0) {
                    fail_request({400, "Malformed chunked body"});
                    return false;
                }
                in.erase(0, 2);
                in_chunk_data = false;
                continue;
            }
            std::size_t eol = in.find("\r\n");
            if (eol == std::string::npos) {
                // Size and trailer lines are short, so more than 1024 buffered bytes without a
                // line end are refused instead of being collected further.
                if (in.size() > 1024)
                    fail_request({400, "Malformed chunked body"});
                return false;
            }
            std::string line = in.substr(0, eol);
            in.erase(0, eol + 2);
            if (in_trailers) {
                if (line.empty()) {
                    complete();
                    return true;
                }
                // Trailer lines are read past and not added to the request headers.
                continue;
            }
            // Anything after a semicolon is a chunk extension and is ignored, so "a;x=1" means 10
            // bytes. The copy is needed because trim returns a view into a temporary string.
            std::string size_text = std::string(trim(line.substr(0, line.find(';'))));
            // 15 hex digits stay below 2^60, which rules out overflow in stoull and in the
            // addition to the body size.
            if (size_text.empty() || size_text.size() > 15 ||
                !std::all_of(size_text.begin(), size_text.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                fail_request({400, "Malformed chunked body"});
                return false;
            }
            std::size_t size = std::stoull(size_text, nullptr, 16);
            if (size == 0) {
                in_trailers = true;
                continue;
            }
            // Checked against the announced size, so an oversized chunk is refused before its data
            // is stored.
            if (request.body.size() + size > body_limit) {
                fail_request({413, "Request body too large"});
                return false;
            }
            chunk_left = size;
            in_chunk_data = true;
        }
    }

    // Runs once the body is complete. The phase returns to Head before the answer is produced, so
    // that respond or begin_upgrade can move it on to Done or Upgrading and have that last.
    void complete() {
        ++served;
        phase = Phase::Head;
        request_started = false;
        idle_since_ms = owner->m_clock.now_ms();
        // Must be read before answer, which rewrites HEAD to GET for routing.
        bool head_only = request.method == Method::Head;
        // A WebSocket path requested without an Upgrade header goes to the router like any other
        // path.
        if (request.method == Method::Get && owner->m_sockets.count(request.path) &&
            request.header("upgrade")) {
            begin_upgrade();
            return;
        }
        Response response = owner->answer(request);
        if (!response.deferred) {
            respond(response, head_only);
            return;
        }
        // Set before start runs, so the callback also works if it is called immediately. While
        // Waiting, process parses no further request and answers keep their order.
        phase = Phase::Waiting;
        std::weak_ptr<Connection> weak = weak_from_this();
        auto start = std::move(response.deferred);
        // The weak pointer lets the connection disappear while the work runs. The phase test
        // discards a second call, and the copied request supplies the Origin for the CORS headers.
        start([weak, head_only, asked = request](const Response& later) {
            auto self = weak.lock();
            if (!self || self->closed || self->phase != Phase::Waiting)
                return;
            Response answer = later;
            self->owner->apply_cors(asked, answer, false);
            self->phase = Phase::Head;
            self->idle_since_ms = self->owner->m_clock.now_ms();
            self->respond(answer, head_only);
            // Pipelined requests may have been buffered during the wait, and perhaps no read is
            // pending to trigger their parsing.
            self->process();
            self->after_input();
        });
    }

    void fail_request(const Failure& failure) {
        // The rest of the input cannot be framed any more: answer and end.
        keep_alive = false;
        phase = Phase::Done;
        in.clear();
        // Unread input may still be on its way, so the connection is drained before closing; after
        // end of input there is nothing left to drain.
        drain_after_write = !peer_eof;
        Response r = Response::error({failure.status, failure.message});
        owner->apply_cors(request, r, false);
        respond(r, false);
    }

    void respond(const Response& response, bool head_only) {
        // Closes if the request asked for it, if the peer can send no more requests, or if a
        // handler set Connection: close.
        bool close_it = !keep_alive || peer_eof;
        for (const auto& [name, value] : response.headers)
            if (lower(name) == "connection" && has_token(value, "close"))
                close_it = true;
        std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
        text += reason_phrase(response.status);
        text += "\r\nDate: " + http_date() + "\r\nServer: quorvel-services\r\n";
        // Responses with 1xx, 204 and 304 carry neither body nor length. A HEAD answer keeps the
        // length of the body it leaves out.
        bool has_body = response.status != 204 && response.status != 304 && response.status >= 200;
        if (has_body && !response.content_type.empty())
            text += "Content-Type: " + response.content_type + "\r\n";
        if (has_body)
            text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers) {
            std::string key = lower(name);
            // These are written by this method from the real body and connection state; a second
            // copy from a handler could contradict the framing.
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
            // Refusals are ordinary HTTP answers, so the connection can go on serving requests
            // afterwards.
            refusal = Response::error(forbidden("Origin not allowed"));
        } else if (!has_token(request.header("upgrade").value_or(""), "websocket") ||
                   !has_token(request.header("connection").value_or(""), "upgrade") || !key ||
                   key->size() != 24) {
            refusal = Response::error(bad_request("Invalid WebSocket handshake"));
        } else if (request.header("sec-websocket-version").value_or("") != "13") {
            refusal = Response::error(bad_request("Unsupported WebSocket version"));
            // Tells the client which protocol version it can retry with.
            refusal.headers.emplace_back("Sec-WebSocket-Version", "13");
        } else {
            refused = false;
        }
        if (refused) {
            owner->apply_cors(request, refusal, false);
            respond(refusal, false);
            return;
        }
        // Stops pump from starting a read. If one is already pending, its callback calls
        // finish_upgrade after the cancellation.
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
        SoupWebsocketConnection* socket =
            soup_websocket_connection_new(G_IO_STREAM(stream.get()), uri, SOUP_WEBSOCKET_CONNECTION_SERVER,
                                          origin ? origin->c_str() : nullptr, nullptr, nullptr);
        if (uri)
            g_uri_unref(uri);
        Listener* listener = owner;
        // Copied: forgetting the connection destroys this object and its request.
        SocketCallback callback = listener->m_sockets.at(request.path);
        closed = true; // the stream belongs to the WebSocket now
        listener->forget(id);
        // Only local variables are used from here on, since the connection has been forgotten. The
        // reference made above is dropped after the call, so a callback that keeps the socket must
        // take its own.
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
        // Set first, so a nested call returns at once and callbacks of the cancelled operations do
        // nothing. forget comes last because it may release the last reference to this object.
        closed = true;
        g_cancellable_cancel(cancellable.get());
        g_io_stream_close(G_IO_STREAM(stream.get()), nullptr, nullptr);
        owner->forget(id);
    }

    void sweep(std::int64_t now) {
        const ListenerLimits& limits = owner->m_limits;
        if (phase == Phase::Draining) {
            if (now - drain_started_ms >= limits.request_timeout_ms)
                close();
            return;
        }
        // The timer restarts with each write that flush starts, so it measures time without
        // progress and not the length of the whole response.
        if (writing || out_offset < out.size()) {
            if (now - write_started_ms >= limits.write_timeout_ms)
                close();
            return;
        }
        // In Waiting the request has arrived in full and its answer is pending, so a 408 would be
        // wrong.
        if (phase != Phase::Head && phase != Phase::Body)
            return;
        if (request_started || phase == Phase::Body) {
            if (now - request_started_ms >= limits.request_timeout_ms)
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
        // The handler holds a raw pointer to this Listener, so it is removed before the service is
        // stopped. A repeated stop finds m_service empty and skips this part.
        g_signal_handlers_disconnect_by_data(m_service.get(), this);
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
        m_service.reset();
    }
    // close calls forget, which erases from m_connections. Moving the map out first keeps this
    // loop's iterators valid.
    auto connections = std::move(m_connections);
    m_connections.clear();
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
    m_connections.erase(id);
}

gboolean Listener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self_ptr) {
    auto* self = static_cast<Listener*>(self_ptr);
    // Over the limit the new connection is closed without an answer. TRUE tells GLib that the
    // signal has been handled.
    if (self->m_connections.size() >= self->m_limits.max_connections) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    auto conn = std::make_shared<Connection>();
    conn->owner = self;
    conn->id = self->m_next_id++;
    // The signal only lends the connection, so a reference is taken for the time after this
    // handler.
    conn->stream = GRef<GSocketConnection>::ref(connection);
    // Turns off Nagle's algorithm, so small answers are sent without waiting for earlier data to
    // be acknowledged.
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
