/*
 * Reads HTTP requests in stages that can be called one by one. scan_head finds where a head starts
 * and ends, parse_head interprets exactly that span and decides how the body is framed, and
 * ChunkedDecoder unpacks a chunked body as its bytes arrive; parse_request chains the three over
 * one buffer. Line ends in heads, chunk-size lines and trailers are all found by find_line_end,
 * and header and trailer lines share read_field, so the stages agree on what a line is. Rejected
 * input comes back as a status and a message.
 */
#include "common/http_parse.h"

#include "common/json_util.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// Used as a character set: the search stops at whichever of CR and LF comes first, so a bare LF is
// noticed too.
constexpr std::string_view kLineEnds = "\r\n";
// 15 hexadecimal digits hold every size a limit could allow and never overflow.
constexpr std::size_t kMaxChunkSizeDigits = 15;
// Content-Length digits: far beyond any limit, short of overflow.
constexpr std::size_t kMaxLengthDigits = 18;

ApiError bad(std::string message) {
    return {400, std::move(message)};
}

// Strips only spaces and tabs and returns a view into the caller's text. Other control characters
// stay in place for is_field_value to reject.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool is_token_char(char c) {
    // The cast matters: a byte above 0x7f can be a negative char, for which std::isalnum is
    // undefined.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    // all_of is true for an empty range, so emptiness is tested apart; a line such as ": value"
    // thus has no valid name.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Field values are visible characters, spaces, tabs and bytes above 0x7f.
bool is_field_value(std::string_view value) {
    // An empty value passes, so a header with nothing after its colon is accepted here.
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

bool is_hex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool all_digits(std::string_view text) {
    // True for empty text; the Content-Length check tests for that itself.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host and optional port: the characters of a URI authority without user info.
bool is_host_value(std::string_view value) {
    // The brackets and the colon admit IPv6 literals and ports. '@' is not in the set, which is
    // what keeps user info out.
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
    });
}

// `value` points into the line given to read_field, so a Field must not outlive that buffer;
// `name` is a copy because lowering the case needs one.
struct Field {
    std::string name; // lower case
    std::string_view value;
};

// One header or trailer line (without its CRLF).
std::optional<Field> read_field(std::string_view line) {
    if (line.empty() || line.front() == ' ' || line.front() == '\t')
        return std::nullopt; // obsolete line folding
    // The first colon splits the line, so a value may hold more of them: "Host: example:8080"
    // gives the name "host" and the value "example:8080".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
        return std::nullopt; // also whitespace before the colon
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (!is_field_value(value))
        return std::nullopt;
    return Field{to_lower_ascii(line.substr(0, colon)), value};
}

// An absolute-form target's authority and the origin-form (path and query) it names.
std::optional<std::pair<std::string, std::string>> absolute_form(std::string_view target) {
    std::size_t scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    std::string scheme = to_lower_ascii(target.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    std::string_view rest = target.substr(scheme_end + 3);
    // With neither a path nor a query this is npos, and substr(0, npos) takes all of `rest` as the
    // authority.
    std::size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    if (!is_host_value(authority) || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string path = authority_end == std::string_view::npos ? "" : std::string(rest.substr(authority_end));
    if (path.empty() || path.front() == '?')
        path.insert(0, "/");
    return std::pair{std::string(authority), path};
}

// Finds the next line end at or after `from`: npos when none has arrived yet.
// A bare LF, or a CR followed by anything but LF, is an error.
struct LineEnd {
    std::size_t at = std::string_view::npos; // the CR
    bool incomplete = true;                  // no CR yet, or a CR as the last byte
    bool malformed = false;
};

// For "ab\r\n" the result is at 2 and neither incomplete nor malformed; "ab\r" is at 2 and
// incomplete; "ab\nc" is at 2 and malformed.
LineEnd find_line_end(std::string_view input, std::size_t from) {
    std::size_t i = input.find_first_of(kLineEnds, from);
    if (i == std::string_view::npos)
        return {};
    if (input[i] == '\n')
        return {i, false, true};
    // The LF may still be on its way, so a CR as the last byte is no error yet. `at` is set all
    // the same, so that the caller can resume on the CR and see the pair whole.
    if (i + 1 == input.size())
        return {i, true, false};
    if (input[i + 1] != '\n')
        return {i, false, true};
    return {i, false, false};
}

} // namespace

// Compares whole list elements after trimming, so "close" is found in "Upgrade, Close" but not in
// "closed".
bool header_has_token(std::string_view value, std::string_view token) {
    std::string want = to_lower_ascii(token);
    std::size_t start = 0;
    // `<=` also visits an empty last element: for "a," the second round starts at 2, the size, and
    // the round after it would start at 3 and ends the loop.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos)
            end = value.size();
        if (to_lower_ascii(trim_ows(value.substr(start, end - start))) == want)
            return true;
        start = end + 1;
    }
    return false;
}

// Walks the input line by line up to the first empty line after the request line. Only line ends
// and sizes are checked here; what the lines say is left to parse_head.
HeadScan scan_head(std::string_view input, const HttpParseLimits& limits, const HeadScan* resume) {
    HeadScan scan;
    std::size_t start = 0;
    while (input.size() - start >= 2 && input[start] == '\r' && input[start + 1] == '\n')
        start += 2;
    scan.start = start;
    // A lone CR may be the first half of one more empty line, so it does not count as the start of
    // a request.
    scan.begun = input.size() > start && !(input.size() - start == 1 && input[start] == '\r');
    auto failed = [&](ApiError error) {
        scan.state = ParseState::Failed;
        scan.error = std::move(error);
        return scan;
    };
    // `line_start` is what lengths are measured from and `from` is where the search goes on; they
    // differ only when a partly read line is resumed.
    std::size_t line_start = start, from = start;
    // An earlier scan is used only if it still fits. If it saw just "\r" and the LF has come
    // since, `start` moves from 0 to 2 and the scan begins afresh.
    if (resume && resume->state == ParseState::Incomplete && resume->start == start &&
        resume->line_start >= start && resume->scanned <= input.size()) {
        line_start = resume->line_start;
        from = std::max(resume->scanned, line_start);
    }
    while (true) {
        bool request_line = line_start == start;
        LineEnd end = find_line_end(input, from);
        // An unfinished line counts with what has arrived, so an overlong request line is refused
        // without waiting for its end.
        std::size_t line_length = (end.at == std::string_view::npos ? input.size() : end.at) - line_start;
        if (request_line && line_length > limits.max_request_line)
            return failed({414, "Request line too long"});
        if (end.malformed) {
            // When the bytes before the one that breaks the line are over the limit already,
            // the limit is the answer, as it is when they arrive without that byte.
            std::size_t before = input[end.at] == '\n' ? end.at : end.at + 1;
            if (before - start > limits.max_head)
                return failed({431, "Request headers too large"});
            return failed(bad("Malformed line ending"));
        }
        // The head limit covers everything from the request line on, line ends and the closing
        // empty line included. Once a line is complete, bytes after it (a body, the next request)
        // do not count.
        std::size_t through = end.incomplete ? input.size() : end.at + 2;
        if (through - start > limits.max_head)
            return failed({431, "Request headers too large"});
        if (end.incomplete) {
            scan.line_start = line_start;
            // With a CR pending, `scanned` is the position of that CR, not past it, so that the
            // next scan reads CR and LF together.
            scan.scanned = end.at == std::string_view::npos ? input.size() : end.at;
            return scan;
        }
        if (end.at == line_start && !request_line) {
            scan.state = ParseState::Complete;
            scan.end = end.at + 2;
            return scan;
        }
        line_start = from = end.at + 2;
    }
}

// Splits the head into lines first, then reads the request line, then the headers, and settles the
// framing last, so that the order of the headers does not matter. The lines are views into `head`;
// what goes into the result is copied.
ApiResult<RequestHead> parse_head(std::string_view head) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (true) {
        LineEnd end = find_line_end(head, pos);
        // Unlike in scan_head, an unfinished line is an error here, since the caller must pass a
        // whole head.
        if (end.malformed || end.incomplete)
            return bad("Malformed line ending");
        std::string_view line = head.substr(pos, end.at - pos);
        pos = end.at + 2;
        if (line.empty())
            break;
        lines.push_back(line);
    }
    // One empty line ends the head, and only at its end.
    if (pos != head.size() || lines.empty())
        return bad("Malformed request line");

    RequestHead out;
    std::string_view line = lines.front();
    std::size_t sp1 = line.find(' ');
    // Without a first space the search is skipped: npos + 1 would wrap to 0 and start at the front
    // again.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        line.find(' ', sp2 + 1) != std::string_view::npos)
        return bad("Malformed request line");
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method))
        return bad("Malformed request line");
    // The length is tested first so that the indexes up to 7 exist. This tells bad syntax (400)
    // from a well-formed version that is not served, such as "HTTP/2.0" (505).
    bool version_syntax = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                          std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
                          std::isdigit(static_cast<unsigned char>(version[7]));
    if (!version_syntax)
        return bad("Malformed request line");
    if (version == "HTTP/1.0")
        out.http10 = true;
    else if (version != "HTTP/1.1")
        return ApiError{505, "HTTP version not supported"};
    out.method = std::string(method);
    // Two adjacent spaces, as in "GET  HTTP/1.1", leave an empty target, and front() below needs
    // at least one character.
    if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
        return bad("Malformed request target");
    std::optional<std::string> authority;
    if (target.front() == '/') {
        out.target = std::string(target);
    } else if (auto absolute = absolute_form(target)) {
        authority = std::move(absolute->first);
        out.target = std::move(absolute->second);
    } else {
        return bad("Malformed request target");
    }

    // Optional, so that an absent header differs from one with an empty value, which is refused
    // further down.
    std::optional<std::string_view> length;
    std::optional<std::string> codings;
    int hosts = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto field = read_field(lines[i]);
        if (!field)
            return bad("Malformed header");
        if (field->name == "content-length") {
            // Compared as text: "5" and "5" agree, "5" and "05" conflict. The framing reads
            // `length` and not the map, where the repeats would have become "5, 5".
            if (length && *length != field->value)
                return bad("Conflicting Content-Length");
            length = field->value;
        } else if (field->name == "transfer-encoding") {
            // Repeated lines are read as one list, so "chunked" sent twice becomes "chunked,
            // chunked" and is refused as unsupported.
            codings = codings ? *codings + ", " + std::string(field->value) : std::string(field->value);
        } else if (field->name == "host") {
            // Counted here because the map folds repeats into one entry and could not tell them
            // apart.
            ++hosts;
            if (!is_host_value(field->value))
                return bad("Malformed Host header");
        }
        // emplace leaves an entry that is already there alone and returns it, so a repeat is
        // appended. Cookie pairs are separated by semicolons, hence the other separator.
        auto [it, fresh] = out.headers.emplace(field->name, std::string(field->value));
        if (!fresh)
            it->second += (field->name == "cookie" ? "; " : ", ") + std::string(field->value);
    }
    // Checked before the target's authority replaces the header, so an absolute-form HTTP/1.1
    // request still needs its own Host.
    if (hosts > 1 || (hosts == 0 && !out.http10))
        return bad(hosts ? "More than one Host header" : "Missing Host header");
    // The target's authority is the host of an absolute-form request.
    if (authority)
        out.headers["host"] = *authority;

    // The version sets the default and Connection may change it; "close" wins when both options
    // are listed.
    out.keep_alive = !out.http10;
    if (auto connection = out.headers.find("connection"); connection != out.headers.end()) {
        if (header_has_token(connection->second, "close"))
            out.keep_alive = false;
        else if (out.http10 && header_has_token(connection->second, "keep-alive"))
            out.keep_alive = true;
    }

    // With neither header the framing stays None: the request has no body, and the bytes after the
    // head belong to the next one.
    if (codings) {
        if (out.http10)
            return bad("Transfer-Encoding in an HTTP/1.0 request");
        if (length)
            return bad("Both Content-Length and Transfer-Encoding");
        std::string coding = to_lower_ascii(trim_ows(*codings));
        if (coding.empty())
            return bad("Malformed Transfer-Encoding");
        if (coding != "chunked")
            return ApiError{501, "Unsupported transfer encoding"};
        out.framing = BodyFraming::Chunked;
    } else if (length) {
        // These tests are what keep stoull from throwing: there is at least one digit, nothing but
        // digits, and at most 18 of them, which fits 64 bits.
        if (length->empty() || length->size() > kMaxLengthDigits || !all_digits(*length))
            return bad("Malformed Content-Length");
        out.framing = BodyFraming::Length;
        out.content_length = std::stoull(std::string(*length));
    }
    if (auto expect = out.headers.find("expect"); expect != out.headers.end()) {
        // The whole value must match, so two Expect lines, joined with a comma, are refused as
        // well.
        if (to_lower_ascii(expect->second) != "100-continue")
            return ApiError{417, "Expectation failed"};
        out.expect_continue = true;
    }
    return out;
}

// The limits are stored by value, since the default argument is a temporary that is gone after the
// call.
ChunkedDecoder::ChunkedDecoder(std::size_t body_limit, const HttpParseLimits& limits)
    : m_body_limit(body_limit), m_limits(limits) {}

// Failure is final: the phase stays Failed, and later calls to feed consume nothing and leave the
// first error in place.
ChunkedDecoder::Step ChunkedDecoder::fail(int status, std::string message, std::size_t consumed) {
    m_phase = Phase::Failed;
    m_error = {status, std::move(message)};
    return {ParseState::Failed, consumed};
}

// Runs from phase to phase until the input runs out or the body ends. "4\r\nWiki\r\n0\r\n\r\n"
// passes Size, Data, DataEnd, Size and Trailer, appends "Wiki" and consumes 14 bytes. An
// unfinished size or trailer line is not consumed, so the caller must offer it again with more
// bytes behind it.
ChunkedDecoder::Step ChunkedDecoder::feed(std::string_view input, std::string& body) {
    std::size_t pos = 0;
    while (true) {
        switch (m_phase) {
        case Phase::Done:
            return {ParseState::Complete, 0};
        case Phase::Failed:
            return {ParseState::Failed, 0};
        case Phase::Data: {
            // May be 0 when the input is used up; bytes are then still owed, and the step ends as
            // Incomplete.
            std::size_t take = std::min(m_chunk_left, input.size() - pos);
            body.append(input.substr(pos, take));
            pos += take;
            m_chunk_left -= take;
            m_body_bytes += take;
            if (m_chunk_left > 0)
                return {ParseState::Incomplete, pos};
            m_phase = Phase::DataEnd;
            break;
        }
        case Phase::DataEnd: {
            std::string_view rest = input.substr(pos);
            // One byte is enough to refuse anything but a CR. A lone CR is left unconsumed until
            // its partner comes.
            if (rest.size() >= 2 ? rest.substr(0, 2) != "\r\n" : !rest.empty() && rest.front() != '\r')
                return fail(400, "Malformed chunked body", pos);
            if (rest.size() < 2)
                return {ParseState::Incomplete, pos};
            pos += 2;
            m_phase = Phase::Size;
            break;
        }
        case Phase::Size:
        case Phase::Trailer: {
            bool trailer = m_phase == Phase::Trailer;
            // An unfinished line is offered again at the front of the next input, so the offset
            // counts from `pos`. It stops before a pending CR, which is then looked at again.
            LineEnd end = find_line_end(input, pos + m_line_scanned);
            std::size_t length = (end.at == std::string_view::npos ? input.size() : end.at) - pos;
            if (!trailer && length > m_limits.max_chunk_line)
                return fail(400, "Malformed chunked body", pos);
            // All trailer lines together share the head limit, so many short ones cannot add up
            // past it.
            if (trailer && m_trailer_bytes + length > m_limits.max_head)
                return fail(431, "Request trailers too large", pos);
            if (end.malformed)
                return fail(400, trailer ? "Malformed trailer" : "Malformed chunked body", pos);
            if (end.incomplete) {
                m_line_scanned = length;
                return {ParseState::Incomplete, pos};
            }
            m_line_scanned = 0;
            std::string_view line = input.substr(pos, length);
            pos = end.at + 2;
            if (trailer) {
                // The 2 is the line's CRLF.
                m_trailer_bytes += length + 2;
                if (line.empty()) {
                    m_phase = Phase::Done;
                    return {ParseState::Complete, pos};
                }
                if (!read_field(line))
                    return fail(400, "Malformed trailer", pos);
                break;
            }
            // For "1a;name=v" there are 2 digits, a size of 26 and the extension ";name=v". In "1a
            // " the rest starts with a space, not ';', and is refused.
            std::size_t digits = 0;
            while (digits < line.size() && is_hex(line[digits]))
                ++digits;
            std::string_view extensions = line.substr(digits);
            if (digits == 0 || digits > kMaxChunkSizeDigits ||
                (!extensions.empty() && (extensions.front() != ';' || !is_field_value(extensions))))
                return fail(400, "Malformed chunked body", pos);
            std::size_t size = std::stoull(std::string(line.substr(0, digits)), nullptr, 16);
            // A zero size marks the last chunk. It never enters Data, so no CRLF is expected for
            // it and the trailer follows at once.
            if (size == 0) {
                m_phase = Phase::Trailer;
                break;
            }
            // Written as a subtraction so that no sum can overflow; the first test keeps the
            // subtraction from wrapping. With a limit of 10 and 6 bytes decoded, a size of 4
            // passes and 5 is refused, before any of that chunk's data is taken.
            if (size > m_body_limit || m_body_bytes > m_body_limit - size)
                return fail(413, "Request body too large", pos);
            m_chunk_left = size;
            m_phase = Phase::Data;
            break;
        }
        }
    }
}

// Keeps nothing between calls: after Incomplete the caller passes the same bytes again with more
// appended. An Incomplete or Failed result may already hold a head or part of a chunked body, so
// go by `state` first.
ParsedRequest parse_request(std::string_view input, std::size_t body_limit, const HttpParseLimits& limits) {
    ParsedRequest out;
    auto failed = [&](ApiError error) {
        out.state = ParseState::Failed;
        out.error = std::move(error);
        return out;
    };
    HeadScan scan = scan_head(input, limits);
    if (scan.state == ParseState::Failed)
        return failed(scan.error);
    if (scan.state == ParseState::Incomplete)
        return out;
    auto head = parse_head(input.substr(scan.start, scan.end - scan.start));
    if (!head)
        return failed(head.error());
    out.head = std::move(*head);
    std::string_view rest = input.substr(scan.end);
    switch (out.head.framing) {
    case BodyFraming::None:
        out.consumed = scan.end;
        break;
    case BodyFraming::Length:
        // Tested before the body has arrived, so an oversized request is refused on its declared
        // length alone.
        if (out.head.content_length > body_limit)
            return failed({413, "Request body too large"});
        if (rest.size() < out.head.content_length)
            return out;
        out.body = std::string(rest.substr(0, out.head.content_length));
        out.consumed = scan.end + out.head.content_length;
        break;
    case BodyFraming::Chunked: {
        ChunkedDecoder decoder(body_limit, limits);
        auto step = decoder.feed(rest, out.body);
        if (step.state == ParseState::Failed)
            return failed(decoder.error());
        if (step.state == ParseState::Incomplete)
            return out;
        // The decoder counts from the end of the head; adding `scan.end` makes this the offset of
        // the next request in `input`.
        out.consumed = scan.end + step.consumed;
        break;
    }
    }
    out.state = ParseState::Complete;
    return out;
}

} // namespace quorvel
