#pragma once

// The HTTP/1.1 request reader as pure functions over bytes: no I/O, no clock, no
// router. The listener feeds them what arrived and acts on what they answer; the
// tests feed them tables of raw requests.
//
// Framing is strict, as RFC 9112 asks, so that this reader and any other reader of
// the same bytes (a proxy, a client library) agree on where each request ends:
//   - every line of a head, a chunk-size line and a trailer ends in CRLF; a bare LF
//     or a bare CR anywhere in them is 400 (LF alone is not accepted, so that there
//     is only one way to write a line end);
//   - empty lines (CRLF) before a request line are skipped; the head ends at its
//     first empty line, and what follows is the body or the next request;
//   - header values hold no control characters (HTAB aside); a line starting with
//     whitespace (obsolete folding) is 400;
//   - an HTTP/1.1 request has exactly one Host; an HTTP/1.0 request at most one and
//     no Transfer-Encoding; Content-Length with Transfer-Encoding is 400, repeated
//     Content-Length values must agree, a coding other than "chunked" is 501;
//   - chunk-size lines are hexadecimal digits, then optionally ";" and extensions
//     without control characters, with no space around the size; trailer lines are
//     header lines and the trailer section ends at its empty line;
//   - origin-form targets ("/path?query") and absolute-form targets
//     ("http://host/path?query", reduced to the path and query they name).

#include "common/api_error.h"
#include "common/http.h"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace quorvel {

struct HttpParseLimits {
    std::size_t max_request_line = 8 * 1024; // longer: 414
    std::size_t max_head = 32 * 1024;        // request line and header lines, also trailers; more: 431
    std::size_t max_chunk_line = 1024;       // a chunk-size line with its extensions; longer: 400
};

enum class ParseState { Incomplete, Complete, Failed };

// A comma-separated header value lists `token` (case-insensitive).
bool header_has_token(std::string_view value, std::string_view token);

// Where the next request's head lies at the front of the input.
struct HeadScan {
    ParseState state = ParseState::Incomplete;
    std::size_t start = 0; // bytes of empty lines before the request line, to be skipped
    std::size_t end = 0;   // Complete: one past the empty line that ends the head
    bool begun = false;    // a byte of the request line has arrived
    // Incomplete: the line being read starts at `line_start` and holds no line end
    // before `scanned`; a later scan of the same input with more bytes appended
    // resumes there.
    std::size_t line_start = 0;
    std::size_t scanned = 0;
    ApiError error; // Failed: the status and text to answer
};

// Scans `input` for a complete head. `resume` is the previous Incomplete scan of the
// same input (more bytes may have been appended since), or null to scan from the start.
HeadScan scan_head(std::string_view input, const HttpParseLimits& limits = {},
                   const HeadScan* resume = nullptr);

enum class BodyFraming { None, Length, Chunked };

struct RequestHead {
    std::string method;
    std::string target; // origin-form: the path and the query, still percent-encoded
    bool http10 = false;
    std::map<std::string, std::string>
        headers; // names in lower case; repeats joined with ", " ("; " for cookie)
    BodyFraming framing = BodyFraming::None;
    std::size_t content_length = 0;
    bool keep_alive = true;
    bool expect_continue = false; // "Expect: 100-continue"
};

// Parses a complete head: the request line, the header lines and the empty line
// that ends them (the bytes between a Complete scan's `start` and `end`).
ApiResult<RequestHead> parse_head(std::string_view head);

// Decodes a chunked body as it arrives; one decoder per body. The data is appended
// to `body`, and all of it together may not exceed `body_limit` (413), also when the
// caller takes the data out of `body` between steps. Trailer fields are checked
// and dropped.
class ChunkedDecoder {
  public:
    explicit ChunkedDecoder(std::size_t body_limit, const HttpParseLimits& limits = {});

    struct Step {
        ParseState state;
        std::size_t consumed; // bytes taken from the front of the input
    };
    // `input` starts where the previous step's `consumed` ended.
    Step feed(std::string_view input, std::string& body);
    const ApiError& error() const { return m_error; }

  private:
    enum class Phase { Size, Data, DataEnd, Trailer, Done, Failed };
    Step fail(int status, std::string message, std::size_t consumed);

    std::size_t m_body_limit;
    HttpParseLimits m_limits;
    Phase m_phase = Phase::Size;
    std::size_t m_chunk_left = 0;
    std::size_t m_body_bytes = 0; // data decoded so far
    std::size_t m_trailer_bytes = 0;
    std::size_t m_line_scanned = 0; // bytes of the unconsumed line known to hold no line end
    ApiError m_error;
};

// One whole request from the front of `input`: its head, then its body as the head
// frames it (a Content-Length over `body_limit` is 413). The table tests use it;
// the listener uses the pieces, because it acts between them (100 Continue, the
// route's body limit, time-outs).
struct ParsedRequest {
    ParseState state = ParseState::Incomplete;
    RequestHead head;
    std::string body;
    std::size_t consumed = 0; // Complete: the request's bytes, empty lines before it included
    ApiError error;
};
ParsedRequest parse_request(std::string_view input, std::size_t body_limit = kDefaultBodyLimit,
                            const HttpParseLimits& limits = {});

} // namespace quorvel
