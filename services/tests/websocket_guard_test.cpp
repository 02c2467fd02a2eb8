// The frame guard in front of libsoup's WebSocket reader, on client frames: what it
// passes on untouched, and where it stops with which close code.
#include "common/websocket_guard.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

// A client frame: `first` is FIN, RSV and opcode; the payload is masked.
std::string frame(int first, const std::string& payload, bool fin_length_64 = false) {
    std::string out(1, static_cast<char>(first));
    std::size_t n = payload.size();
    // The length takes the second byte alone below 126, two more bytes after a 126, or eight more
    // after a 127, high byte first. So 150 is written as 0xfe 0x00 0x96, where 0x80 is the mask
    // bit. The flag forces the longest form on a short payload.
    if (n < 126 && !fin_length_64) {
        out += static_cast<char>(0x80 | n);
    } else if (n < 65536 && !fin_length_64) {
        out += static_cast<char>(0x80 | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    out.append(mask, 4);
    // Each payload byte is combined with the mask byte at its position modulo four, so the text
    // never stands in the frame as it was given.
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char>(payload[i] ^ mask[i % 4]);
    return out;
}

std::string text(const std::string& payload) {
    return frame(0x81, payload);
}

std::string close_frame(unsigned code, const std::string& reason) {
    // The code goes first as two bytes, high byte first: 1000 becomes 0x03 0xe8, and the reason
    // follows directly.
    return frame(0x88, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason);
}

// A frame header claiming a 64-bit length with its top bit set.
std::string top_bit_length() {
    // The explicit 10 keeps the NUL bytes that would otherwise end the literal. The mask is four
    // zeros, so "hello" stands unchanged, and the low length byte says 5 to match it; only the top
    // bit is wrong.
    return std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x05", 10) + std::string(4, '\0') + "hello";
}

struct Case {
    const char* what;
    std::vector<std::string> frames;
    std::vector<std::size_t> passed; // indexes of the frames libsoup gets
    int code = 0;                    // the close code, 0 for none
};

TEST(FrameGuard, PassesFramesOnAndStopsAtWhatLibsoupWouldMishandle) {
    // The limit applies to a whole message: 201 bytes in one frame are over it, and so are
    // fragments of 150 and 60, together 210.
    const std::size_t limit = 200;
    const std::string big(201, 'x');
    // First bytes used here: 0x81 is a complete text, 0x01 a text with more to come, 0x80 the last
    // continuation, 0x88 a close, 0x89 a ping and 0x8a a pong. In the case of 150 and 60 bytes the
    // first fragment has already gone on when the second one breaks the limit.
    const Case cases[] = {
        {"text, ping, pong and close",
         {text("hello"), frame(0x89, "p"), frame(0x8a, "p"), close_frame(1000, "bye")},
         {0, 1, 2, 3}},
        {"a message of fragments within the limit",
         {frame(0x01, "12345678"), frame(0x80, "12345678")},
         {0, 1}},
        {"a ping between fragments", {frame(0x01, "1234"), frame(0x89, ""), frame(0x80, "5678")}, {0, 1, 2}},
        {"lengths in 16 and 64 bits", {frame(0x81, "abc", true), text(std::string(150, 'y'))}, {0, 1}},
        {"a close without a code, and one with a code alone",
         {frame(0x88, ""), close_frame(1001, "")},
         {0, 1}},
        {"a close reason with a NUL is UTF-8", {close_frame(1000, std::string("a\0b", 3))}, {0}},
        {"a one-byte close is libsoup's to refuse", {frame(0x88, "x")}, {0}},
        {"a message over the limit", {text("ok"), text(big)}, {0}, 1009},
        {"fragments adding up over the limit",
         {frame(0x01, std::string(150, 'a')), frame(0x80, std::string(60, 'b'))},
         {0},
         1009},
        {"after a refusal only the client's close goes on",
         {text(big), text("later"), frame(0x89, "p"), close_frame(1000, "")},
         {3},
         1009},
        {"a close reason that is not UTF-8", {text("ok"), close_frame(1000, "\xff\xfe")}, {0}, 1007},
        {"a close reason cut inside a character", {close_frame(1000, "\xc3")}, {}, 1007},
        {"a 64-bit length with the top bit set",
         {text("ok"), top_bit_length(), close_frame(1000, "")},
         {0},
         1002},
        {"a control frame over 125 bytes", {frame(0x89, std::string(126, 'p')), text("ok")}, {}, 1002},
    };
    for (const auto& c : cases) {
        std::string input, expected;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            input += c.frames[i];
            // The expected output is the frames exactly as sent, still masked, so the guard may
            // not rewrite those it lets through.
            if (std::find(c.passed.begin(), c.passed.end(), i) != c.passed.end())
                expected += c.frames[i];
        }
        // Whole, byte by byte and in threes, so headers, masks and payloads get cut at many
        // places. The result must not depend on that, and each round starts with a fresh guard.
        for (std::size_t piece : {input.size(), std::size_t{1}, std::size_t{3}}) {
            FrameGuard guard(limit);
            std::string out;
            for (std::size_t at = 0; at < input.size(); at += piece)
                guard.feed(std::string_view(input).substr(at, piece), out);
            std::string how = std::string(c.what) + " (in pieces of " + std::to_string(piece) + ")";
            EXPECT_EQ(out, expected) << how;
            // Reads the code only when there is a violation; 0 stands for none, as in the table.
            EXPECT_EQ(guard.violation() ? guard.violation()->code : 0, c.code) << how;
        }
    }
}

} // namespace
} // namespace quorvel::test
