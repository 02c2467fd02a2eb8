// The HTTP/1.1 reader's pure functions against a table of raw requests: what is
// accepted and how it is read, and what is refused with which status. The refusals
// are the framing ambiguities a differential check against another parser found;
// each would let two readers of the same bytes disagree on where a request ends.
#include "common/http_parse.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {
namespace {

// Both values share Row::status with HTTP status codes and lie outside their range, so one field
// can say accepted, unfinished or refused with a given code.
constexpr int kParsed = 0;
constexpr int kIncomplete = -1;

// The defaults keep refused and incomplete rows down to three fields. An accepted row should fill
// in method and target, since expect_row compares them even when they were left empty.
struct Row {
    const char* what;
    std::string bytes;
    int status; // kParsed, kIncomplete or the refusal's status
    std::string method = "";
    std::string target = "";
    // Names are given in lower case, as the parser stores them. Only the headers listed here are
    // looked up, so extra ones in the parsed request go unnoticed and an empty list checks none.
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string body = "";
    // In the Content-Length row the body "hello" is followed by "GET / HTTP/1.1" and CRLF, 14 + 2
    // = 16 bytes that must be left for the next request.
    std::size_t rest = 0; // bytes after the request (the next one of a pipeline)
};

// Every row is read with this body limit.
constexpr std::size_t kBodyLimit = 64;

// Filler for rows that must exceed a limit: 9000 characters overrun the request line, 33,000 the
// head or the trailers. The letter is allowed in targets, header values and chunk data, so nothing
// but the length can cause the refusal.
std::string huge(std::size_t n) {
    return std::string(n, 'a');
}

// The table is built on the first call and then shared, so reading at once and reading in pieces
// are held to exactly the same expectations.
const std::vector<Row>& rows() {
    // Rows with a NUL join std::string pieces, because a plain literal would end at that byte.
    // Literals such as "a\x01" "b" are split because a hexadecimal escape would otherwise take in
    // the following b. The body limit of 64 explains some numbers: Content-Length 65 is refused
    // from the head alone, and chunks of hexadecimal 30 and 11 make 48 + 17 = 65, refused at the
    // second size line before its data.
    static const std::vector<Row> table = {
        // Accepted forms.
        {"origin-form",
         "GET /auth/me HTTP/1.1\r\nHost: t\r\n\r\n",
         kParsed,
         "GET",
         "/auth/me",
         {{"host", "t"}}},
        {"query kept, still encoded", "GET /a%20b?q=1&r=%41 HTTP/1.1\r\nHost: t\r\n\r\n", kParsed, "GET",
         "/a%20b?q=1&r=%41"},
        {"empty lines before the request line", "\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n", kParsed, "GET",
         "/"},
        {"absolute-form names its path and host",
         "GET http://127.0.0.1:8787/auth/me?x=1 HTTP/1.1\r\nHost: elsewhere\r\n\r\n",
         kParsed,
         "GET",
         "/auth/me?x=1",
         {{"host", "127.0.0.1:8787"}}},
        {"absolute-form without a path",
         "OPTIONS HTTP://Example.test HTTP/1.1\r\nHost: x\r\n\r\n",
         kParsed,
         "OPTIONS",
         "/",
         {{"host", "Example.test"}}},
        {"absolute-form with only a query", "GET https://h?q=1 HTTP/1.1\r\nHost: h\r\n\r\n", kParsed, "GET",
         "/?q=1"},
        {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", kParsed, "GET", "/"},
        {"names in lower case, values without surrounding blanks",
         "GET / HTTP/1.1\r\nHOST:t\r\nX-Thing: \t a  b \t\r\n\r\n",
         kParsed,
         "GET",
         "/",
         {{"host", "t"}, {"x-thing", "a  b"}}},
        {"repeated fields joined; cookies with semicolons",
         "GET / HTTP/1.1\r\nHost: t\r\nAccept: a\r\nAccept: b\r\nCookie: x=1\r\nCookie: y=2\r\n\r\n",
         kParsed,
         "GET",
         "/",
         {{"accept", "a, b"}, {"cookie", "x=1; y=2"}}},
        {"bytes above 0x7f and tabs in a value",
         "GET / HTTP/1.1\r\nHost: t\r\nX-Name: \xc3\xa9t\xc3\xa9\tok\r\n\r\n",
         kParsed,
         "GET",
         "/",
         {{"x-name", "\xc3\xa9t\xc3\xa9\tok"}}},
        {"Content-Length body, then the next request",
         "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n",
         kParsed,
         "POST",
         "/x",
         {},
         "hello",
         16},
        {"repeated equal Content-Length",
         "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok",
         kParsed,
         "POST",
         "/x",
         {},
         "ok"},
        {"chunked body",
         "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
         "chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
         kParsed,
         "POST",
         "/x",
         {},
         "Wikipedia"},
        {"chunk sizes in either case, with extensions",
         "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
         "Chunked\r\n\r\nA;name=value;flag\r\n0123456789\r\n"
         "0;last\r\n\r\n",
         kParsed,
         "POST",
         "/x",
         {},
         "0123456789"},
        {"trailer fields are read and dropped",
         "POST /x HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Sum: "
         "1\r\nX-More: 2\r\n\r\n"
         "GET",
         kParsed,
         "POST",
         "/x",
         {},
         "a",
         3},
        {"Expect: 100-continue",
         "POST /x HTTP/1.1\r\nHost: t\r\nExpect: 100-Continue\r\nContent-Length: 0\r\n\r\n", kParsed, "POST",
         "/x"},
        {"an unknown method is a token", "PURGE / HTTP/1.1\r\nHost: t\r\n\r\n", kParsed, "PURGE", "/"},

        // Not there yet.
        {"head without its empty line", "GET / HTTP/1.1\r\nHost: t\r\n", kIncomplete},
        {"head ending in a CR", "GET / HTTP/1.1\r\nHost: t\r\n\r", kIncomplete},
        {"body shorter than its length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 9\r\n\r\nabc",
         kIncomplete},
        {"chunked body without its last chunk",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n", kIncomplete},
        {"trailer section without its empty line",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n", kIncomplete},

        // The head ends at one empty line, written CRLF CRLF.
        {"LF line ends", "GET / HTTP/1.1\nHost: t\n\n", 400},
        {"head ending in CRLF LF", "GET / HTTP/1.1\r\nHost: t\r\n\n", 400},
        {"head ending in LF CRLF", "GET / HTTP/1.1\r\nHost: t\n\r\n", 400},
        {"LF before the request line", "\nGET / HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"bare CR in the request line", "GET / HTTP/1.1\rHost: t\r\n\r\n", 400},
        {"bare CR in a value", "GET / HTTP/1.1\r\nHost: t\r\nX: a\rb\r\n\r\n", 400},
        {"CR CR LF", "GET / HTTP/1.1\r\nHost: t\r\r\n\r\n", 400},
        {"an empty line ends the head: the Host after it is not a header",
         "GET / HTTP/1.1\r\n\r\nHost: t\r\n\r\n", 400},

        // Header lines.
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nHost: t\r\nX: a") + '\0' + "b\r\n\r\n", 400},
        {"control character in a value",
         "GET / HTTP/1.1\r\nHost: t\r\nX: a\x01"
         "b\r\n\r\n",
         400},
        {"DEL in a value", "GET / HTTP/1.1\r\nHost: t\r\nX: a\x7f\r\n\r\n", 400},
        {"obsolete line folding", "GET / HTTP/1.1\r\nHost: t\r\nX: a\r\n b\r\n\r\n", 400},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : t\r\n\r\n", 400},
        {"a line without a colon", "GET / HTTP/1.1\r\nHost: t\r\nBroken\r\n\r\n", 400},
        {"an empty name", "GET / HTTP/1.1\r\nHost: t\r\n: v\r\n\r\n", 400},
        {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\nX: y\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 400},
        {"Host with a space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"Host with user info", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", 400},

        // Request line.
        {"extra part", "GET / HTTP/1.1 extra\r\nHost: t\r\n\r\n", 400},
        {"two spaces", "GET  / HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"not a token", "G(T / HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"lower-case version", "GET / http/1.1\r\nHost: t\r\n\r\n", 400},
        {"version with more digits", "GET / HTTP/1.10\r\nHost: t\r\n\r\n", 400},
        {"another version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505},
        {"asterisk-form", "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"authority-form", "CONNECT t:443 HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"another scheme", "GET ftp://t/x HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"absolute-form with user info", "GET http://u@t/x HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"absolute-form without a host", "GET http:///x HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"DEL in the target", "GET /a\x7f HTTP/1.1\r\nHost: t\r\n\r\n", 400},
        {"request line over the limit", "GET /" + huge(9000) + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
        {"request line over the limit before its end", "GET /" + huge(9000), 414},
        {"head over the limit", "GET / HTTP/1.1\r\nHost: t\r\nX: " + huge(33'000) + "\r\n\r\n", 431},
        {"head over the limit before its end", "GET / HTTP/1.1\r\nHost: t\r\nX: " + huge(33'000), 431},
        {"head over the limit before a bare LF",
         "GET / HTTP/1.1\r\nHost: t\r\nX: " + huge(33'000) + "\nY: 1\r\n\r\n", 431},
        {"head over the limit before a bare CR",
         "GET / HTTP/1.1\r\nHost: t\r\nX: " + huge(33'000) + "\rY: 1\r\n\r\n", 431},

        // Framing.
        {"Transfer-Encoding in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"Content-Length and Transfer-Encoding",
         "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"Transfer-Encoding and Content-Length",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"another coding", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"chunked, then another coding",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
        {"chunked twice",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
         "chunked\r\n\r\n",
         501},
        {"empty Transfer-Encoding", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: \r\n\r\n", 400},
        {"conflicting Content-Length",
         "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"Content-Length list", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2, 2\r\n\r\nab", 400},
        {"signed Content-Length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: +2\r\n\r\nab", 400},
        {"Content-Length over the limit", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 65\r\n\r\n", 413},
        {"Expect other than 100-continue", "POST / HTTP/1.1\r\nHost: t\r\nExpect: magic\r\n\r\n", 417},

        // Chunk-size lines.
        {"not hexadecimal", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"0x prefix", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0x1\r\na\r\n0\r\n\r\n",
         400},
        {"space before the size",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n 1\r\na\r\n0\r\n\r\n", 400},
        {"space after the size",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1 \r\na\r\n0\r\n\r\n", 400},
        {"space before an extension",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1 ;x\r\na\r\n0\r\n\r\n", 400},
        {"NUL in an extension",
         std::string("POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1;") + '\0' +
             "\r\na\r\n0\r\n\r\n",
         400},
        {"bare CR in an extension",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1;a\rb\r\na\r\n0\r\n\r\n", 400},
        {"bare LF after the size",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\na\r\n0\r\n\r\n", 400},
        {"sixteen digits",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0000000000000001\r\na\r\n0\r\n\r\n",
         400},
        {"chunk longer than its size",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", 400},
        {"chunk data ending in a bare LF",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\n0\r\n\r\n", 400},
        {"chunks over the limit",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n30\r\n" + huge(48) + "\r\n11\r\n",
         413},

        // Trailer sections.
        {"last chunk then a bare LF: the next request is not a trailer",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\nGET /admin "
         "HTTP/1.1\r\nHost: t\r\n\r\n",
         400},
        {"trailer line ending in a bare LF",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: 1\n\r\n", 400},
        {"trailer line that is not a field",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nGET / HTTP/1.1\r\n\r\n", 400},
        {"trailer value with a control character",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: a\x02\r\n\r\n", 400},
        {"folded trailer line",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: a\r\n b\r\n\r\n", 400},
        {"trailers over the limit",
         "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + huge(33'000) +
             "\r\n\r\n",
         431},
    };
    return table;
}

// The same bytes fed `piece` at a time, resuming each step as the listener does.
ParsedRequest parse_in_pieces(std::string_view bytes, std::size_t piece, std::size_t body_limit) {
    // Three phases follow: scan for the end of the head, parse the head, then decode a chunked
    // body. Wherever the bytes run out, out is returned with its state untouched, which relies on
    // a new ParsedRequest being Incomplete.
    ParsedRequest out;
    // Records the error in out and returns a copy, so that each phase can leave with a single
    // return statement.
    auto failed = [&](const ApiError& error) {
        out.state = ParseState::Failed;
        out.error = error;
        return out;
    };
    // Counts how many bytes have been received so far, across both the head and the body. piece
    // must be greater than 0, or this never grows and the loops below do not end.
    std::size_t arrived = 0;
    // Empty until the first scan has run, which makes that scan start with a null pointer, meaning
    // there is nothing to resume.
    std::optional<HeadScan> resume;
    HeadScan scan;
    // The loop body runs before the condition is tested, so even a request that fits in one piece
    // is scanned once.
    do {
        arrived = std::min(arrived + piece, bytes.size());
        // Each scan is given everything received so far, not only the new piece, together with the
        // previous scan's result. Offsets in the result therefore count from the start of the
        // request.
        scan = scan_head(bytes.substr(0, arrived), {}, resume ? &*resume : nullptr);
        resume = scan;
    } while (scan.state == ParseState::Incomplete && arrived < bytes.size());
    // The loop ends on a failure, on a complete head or when the bytes run out. The first has to
    // be handled before parse_head, which needs valid start and end offsets.
    if (scan.state == ParseState::Failed)
        return failed(scan.error);
    if (scan.state == ParseState::Incomplete)
        return out;
    // Cuts out the head alone: start lies after any empty lines sent ahead of the request, and end
    // just past the empty line that closes it.
    auto head = parse_head(bytes.substr(scan.start, scan.end - scan.start));
    if (!head)
        return failed(head.error());
    out.head = *head;
    if (head->framing != BodyFraming::Chunked)
        return parse_request(bytes, body_limit); // nothing incremental about a length
    // A single decoder lives through all the pieces, since it has to remember a half-read size
    // line, chunk or trailer and how much of the limit is used.
    ChunkedDecoder decoder(body_limit);
    // The body starts right after the head. The piece that completed the head may already contain
    // some of it, so arrived can be ahead of pos before the first feed; if the head ended exactly
    // with that piece, the first feed gets nothing.
    std::size_t pos = scan.end;
    while (true) {
        // Offers what has arrived but is not yet consumed. The decoder may take less than it is
        // given, and because pos moves only by step.consumed, the remainder is offered again
        // together with the next piece.
        auto step = decoder.feed(bytes.substr(pos, arrived - pos), out.body);
        pos += step.consumed;
        if (step.state == ParseState::Failed)
            return failed(decoder.error());
        if (step.state == ParseState::Complete) {
            out.state = ParseState::Complete;
            // Stops at the end of the trailer section, so bytes of a following request are not
            // counted. expect_row compares this with the row's rest.
            out.consumed = pos;
            return out;
        }
        // Tested only after feeding, so the last piece is decoded before the request is declared
        // unfinished.
        if (arrived == bytes.size())
            return out;
        arrived = std::min(arrived + piece, bytes.size());
    }
}

// Takes one of three paths according to the row's status. Being a void function of its own, it can
// use ASSERT: a fatal failure leaves only this call, and the test goes on with the next row.
void expect_row(const Row& row, const ParsedRequest& got, const std::string& how) {
    // `how` is empty for whole requests and names the piece size otherwise, so a failure message
    // shows which way of reading broke.
    std::string what = std::string(row.what) + how;
    if (row.status == kIncomplete) {
        // The error is printed as well, because the likeliest surprise is a refusal where more
        // bytes were expected.
        EXPECT_EQ(got.state, ParseState::Incomplete)
            << what << ": " << got.error.status << " " << got.error.message;
        return;
    }
    if (row.status != kParsed) {
        ASSERT_EQ(got.state, ParseState::Failed) << what;
        EXPECT_EQ(got.error.status, row.status) << what << ": " << got.error.message;
        // A refusal must come with a message, but its wording is left open; only the status is
        // fixed by the table.
        EXPECT_FALSE(got.error.message.empty()) << what;
        return;
    }
    ASSERT_EQ(got.state, ParseState::Complete)
        << what << ": " << got.error.status << " " << got.error.message;
    EXPECT_EQ(got.head.method, row.method) << what;
    EXPECT_EQ(got.head.target, row.target) << what;
    for (const auto& [name, value] : row.headers) {
        auto it = got.head.headers.find(name);
        // Fatal, because the iterator is dereferenced on the next line.
        ASSERT_NE(it, got.head.headers.end()) << what << ": " << name;
        EXPECT_EQ(it->second, value) << what << ": " << name;
    }
    EXPECT_EQ(got.body, row.body) << what;
    // Should the parser claim more bytes than there are, this unsigned subtraction wraps to a huge
    // number and the check still fails.
    EXPECT_EQ(row.bytes.size() - got.consumed, row.rest) << what;
}

// Hands each request to the parser whole. The next test compares reading in pieces with the same
// rows.
TEST(HttpParse, TheTableOfRequests) {
    for (const Row& row : rows())
        expect_row(row, parse_request(row.bytes, kBodyLimit), "");
}

// How the network splits a request must not change its meaning. Pieces of 1 byte break at every
// possible place, including between CR and LF, while 2 and 7 shift the breaks around. With 4096
// most rows arrive in one piece, and only the oversized ones need several.
TEST(HttpParse, ReadingInPiecesAgreesWithReadingAtOnce) {
    for (const Row& row : rows())
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}})
            expect_row(row, parse_in_pieces(row.bytes, piece, kBodyLimit),
                       " (in pieces of " + std::to_string(piece) + ")");
}

TEST(HttpParse, TheChunkedLimitHoldsWhenTheDataIsTakenOutBetweenSteps) {
    // As the listener does for a body that goes to a streaming route as it arrives.
    ChunkedDecoder decoder(64);
    // Receives the decoded bytes and is emptied after every step, so its size at any moment says
    // nothing about the total read so far.
    std::string data;
    std::size_t taken = 0;
    // Chunk sizes are hexadecimal: 20 means 32 bytes, so two of these chunks add up to exactly the
    // 64 allowed.
    const std::string chunk = "20\r\n" + huge(32) + "\r\n";
    for (int i = 0; i < 2; ++i) {
        auto step = decoder.feed(chunk, data);
        // Both chunks fit the limit, and the body is still open because no last chunk of size 0
        // has come.
        ASSERT_EQ(step.state, ParseState::Incomplete) << i;
        EXPECT_EQ(step.consumed, chunk.size());
        taken += data.size();
        // This is the point of the test. A decoder that measured the limit by the length of data
        // would see an empty string each time and never refuse; it has to keep a count of its own.
        data.clear();
    }
    EXPECT_EQ(taken, 64u);
    // Only the size line is sent. The announced byte would make 64 + 1 = 65, and the refusal must
    // come now, without waiting for the data.
    auto over = decoder.feed("1\r\n", data);
    ASSERT_EQ(over.state, ParseState::Failed);
    EXPECT_EQ(decoder.error().status, 413);
}

// HTTP/1.1 connections stay open unless "close" is among the Connection tokens; HTTP/1.0 ones
// close unless "keep-alive" is. When both appear, close wins, whether in one header or in two, and
// letter case does not matter.
TEST(HttpParse, ConnectionsPersistByVersionAndConnectionHeader) {
    const std::pair<const char*, bool> cases[] = {
        {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: t\r\nConnection: keep-alive, Close\r\n\r\n", false},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", false},
    };
    for (const auto& [bytes, keep_alive] : cases) {
        // Leaves the body limit at its default, since none of these requests has a body.
        auto parsed = parse_request(bytes);
        ASSERT_EQ(parsed.state, ParseState::Complete) << bytes;
        EXPECT_EQ(parsed.head.keep_alive, keep_alive) << bytes;
    }
}

TEST(HttpParse, HeadScansSayWhereTheRequestBegan) {
    // The two empty lines take up 4 bytes, so start is 4. The fifth byte, a CR, could still become
    // a third empty line, and so the request has not begun.
    HeadScan blank = scan_head("\r\n\r\n\r");
    EXPECT_EQ(blank.state, ParseState::Incomplete);
    EXPECT_EQ(blank.start, 4u);
    EXPECT_FALSE(blank.begun) << "empty lines and a CR are not a request yet";
    // The first byte that is not part of an empty line marks the request as begun, long before
    // there is a complete line.
    HeadScan begun = scan_head("\r\nG");
    EXPECT_TRUE(begun.begun);
    HeadScan pipelined = scan_head("GET / HTTP/1.1\r\nHost: t\r\n\r\nGET /next HTTP/1.1\r\n");
    ASSERT_EQ(pipelined.state, ParseState::Complete);
    EXPECT_EQ(pipelined.end, 27u);
}

// Tokens are separated by commas, stripped of blanks and compared whole without regard to case.
// "closed" therefore does not contain "close", and an empty header has no tokens at all.
TEST(HttpParse, HeaderTokenLists) {
    EXPECT_TRUE(header_has_token("keep-alive, Upgrade", "upgrade"));
    EXPECT_TRUE(header_has_token(" close ", "close"));
    EXPECT_FALSE(header_has_token("closed", "close"));
    EXPECT_FALSE(header_has_token("", "close"));
}

} // namespace
} // namespace quorvel::test
