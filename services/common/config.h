#pragma once

#include "common/api_error.h"
#include "common/passwords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct Config {
    std::string data_dir;   // holds services.db and the token signing key
    bool in_memory = false; // tests: no files at all
    std::uint16_t core_port = 8787;
    std::uint16_t chat_port = 8788;
    std::uint16_t cdn_port = 8789;
    std::optional<std::string> seed;        // "demo"
    std::optional<std::string> release_dir; // a desktop release the update feed offers
    std::vector<std::string> allow_origins;
    // Where people open the client: invitation mails link there. `make run` serves it in the shell.
    std::string app_url = "quorvel://localhost";
    std::optional<std::string> token_key;     // QUORVEL_TOKEN_KEY
    std::optional<std::string> demo_password; // QUORVEL_DEMO_PASSWORD
    std::int64_t token_lifetime_s = 7 * 24 * 3600;
    PasswordCost password_cost = PasswordCost::Interactive;
    bool run_timers = true;
    std::size_t max_upload_bytes = 25 * 1024 * 1024; // --max-upload-mib
    std::int64_t call_ring_ms = 45'000;              // --call-ring-ms: how long a call rings
    std::size_t max_connections_per_address = 256;   // --max-connections-per-address, per listener

    // Development helpers (the mail outbox) exist only beside the demo seed.
    bool dev_routes() const { return seed.has_value(); }
};

using EnvReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> read_env(const char* name);

// Parses the command line (without the program name). "--help" yields an error
// whose status is 0 and whose message is the usage text.
ApiResult<Config> parse_args(const std::vector<std::string>& args, const EnvReader& env = read_env);
std::string usage_text();
// $XDG_DATA_HOME/quorvel-services, else ~/.local/share/quorvel-services.
std::string default_data_dir();

} // namespace quorvel
