/*
 * Builds a Config from the command line and two environment variables, or returns an ApiError that
 * ends the parse. parse_args puts the defaults in place first and then walks the arguments from
 * left to right, so a repeated option overwrites its earlier value, while allowed origins add up.
 * The first bad argument stops the walk, and the half-filled Config is dropped with it. The
 * environment is read through a function the caller may replace.
 */
#include "common/config.h"

#include <charconv>
#include <cstdlib>
#include <glib.h>

namespace quorvel {

// A variable that is set but empty counts as unset, so callers see nullopt for both. The result is
// a copy, because the memory getenv points to can change when the environment does.
std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::string default_data_dir() {
    return std::string(g_get_user_data_dir()) + "/quorvel-services";
}

std::string usage_text() {
    return "Usage: quorvel-services [options]\n"
           "Stand-in core service, chat service and file CDN on loopback.\n\n"
           "  --data DIR            data directory (default: " +
           default_data_dir() +
           ")\n"
           "  --core-port N         core service port (default 8787; 0 picks a free port)\n"
           "  --chat-port N         chat service and realtime socket port (default 8788)\n"
           "  --cdn-port N          file CDN port (default 8789)\n"
           "  --seed demo           add the demo workspace on first start and serve /dev/outbox\n"
           "  --release-dir DIR     offer the desktop release in DIR on the update feed (manifest.json,\n"
           "                        the package and its .minisig)\n"
           "  --allow-origin ORIGIN also allow this page origin (repeatable; \"http://host:*\" allows any "
           "port)\n"
           "  --app-url URL         the client's public address, for links in mail (default "
           "quorvel://localhost)\n"
           "  --max-upload-mib N    largest accepted upload in MiB (default 25)\n"
           "  --call-ring-ms N      how long a call rings before it is missed (default 45000; tests use "
           "less)\n"
           "  --max-connections-per-address N\n"
           "                        HTTP connections one client address may hold open on each listener\n"
           "                        (default 256; more are closed at once)\n"
           "  --help                show this text\n\n"
           "Settings: QUORVEL_DEMO_PASSWORD (password of the demo accounts),\n"
           "QUORVEL_TOKEN_KEY (token signing key, at least 32 characters; default: a key file in DIR).\n";
}

// Reading into an unsigned first lets 70000 reach the range check instead of wrapping to 4464 in
// the cast. The end check refuses "80a", and a minus sign or an empty text fails in from_chars.
// `out` is written only on success.
static bool parse_port(const std::string& text, std::uint16_t& out) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

// Unlike parse_port it takes a minus sign, and it can write `out` even when it answers false:
// "12x" stores 12. Callers therefore pass a local and use it only after a true result.
static bool parse_whole(const std::string& text, std::int64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

ApiResult<Config> parse_args(const std::vector<std::string>& args, const EnvReader& env) {
    Config config;
    config.data_dir = default_data_dir();
    config.token_key = env("QUORVEL_TOKEN_KEY");
    config.demo_password = env("QUORVEL_DEMO_PASSWORD");
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Being a reference to the element, `arg` still names the option in error messages after
        // value() has moved `i` on.
        const std::string& arg = args[i];
        // Help wins only over what follows it: "--bogus --help" fails at the first word.
        if (arg == "--help" || arg == "-h")
            return ApiError{0, usage_text()};
        // Moves the loop's own index, so the next round skips the value taken here. Whatever comes
        // next is the value, even if it looks like an option: "--data --help" names a directory.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        std::optional<std::string> v;
        if (arg == "--data") {
            if (!(v = value()) || v->empty())
                return ApiError{2, "--data needs a directory"};
            config.data_dir = *v;
        } else if (arg == "--core-port" || arg == "--chat-port" || arg == "--cdn-port") {
            // Bound to the chosen field, so parse_port stores straight into the config.
            std::uint16_t& port = arg == "--core-port"   ? config.core_port
                                  : arg == "--chat-port" ? config.chat_port
                                                         : config.cdn_port;
            if (!(v = value()) || !parse_port(*v, port))
                return ApiError{2, arg + " needs a port number (0 to 65535)"};
        } else if (arg == "--seed") {
            if (!(v = value()) || *v != "demo")
                return ApiError{2, "--seed knows only \"demo\""};
            config.seed = *v;
        } else if (arg == "--release-dir") {
            if (!(v = value()) || v->empty())
                return ApiError{2, "--release-dir needs a directory"};
            config.release_dir = *v;
        } else if (arg == "--allow-origin") {
            if (!(v = value()) || v->empty())
                return ApiError{2, "--allow-origin needs an origin"};
            config.allow_origins.push_back(*v);
        } else if (arg == "--app-url") {
            if (!(v = value()) || v->empty())
                return ApiError{2, "--app-url needs an address"};
            config.app_url = *v;
        } else if (arg == "--max-upload-mib") {
            std::uint16_t mib = 0;
            // parse_port serves for its digit check; the bounds then keep the limit between
            // 1048576 and 1073741824 bytes.
            if (!(v = value()) || !parse_port(*v, mib) || mib == 0 || mib > 1024)
                return ApiError{2, "--max-upload-mib needs a size from 1 to 1024"};
            config.max_upload_bytes = static_cast<std::size_t>(mib) * 1024 * 1024;
        } else if (arg == "--call-ring-ms") {
            std::int64_t ms = 0;
            // The parse must come before the comparisons, which read `ms`. Both bounds are
            // accepted: 1000 passes, 999 does not.
            if (!(v = value()) || !parse_whole(*v, ms) || ms < 1000 || ms > 600'000)
                return ApiError{2, "--call-ring-ms needs a time from 1000 to 600000"};
            config.call_ring_ms = ms;
        } else if (arg == "--max-connections-per-address") {
            std::int64_t count = 0;
            if (!(v = value()) || !parse_whole(*v, count) || count < 1 || count > 4096)
                return ApiError{2, "--max-connections-per-address needs a number from 1 to 4096"};
            config.max_connections_per_address = static_cast<std::size_t>(count);
        } else {
            // Name and value must be separate arguments, so "--core-port=8787" ends up here too.
            return ApiError{2, "unknown option " + arg + " (see --help)"};
        }
    }
    return config;
}

} // namespace quorvel
