#pragma once

#include "command.h"
#include "permissions.h"
#include "plugin.h"
#include "worker_pool.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

class HostContext;

// Every command the shell offers, keyed by full name. A name is registered once:
// a second registration is refused and logged, and the first keeps answering.
class CommandRegistry {
  public:
    Result<void> add(const std::string& service, CommandSpec command);
    // Adds every command of the plug-in; the first refusal, if any, is returned.
    Result<void> add_plugin(Plugin& plugin);
    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::map<std::string, CommandSpec, std::less<>> m_commands;
};

// How deeply a page's message may nest objects and arrays: every copy of the
// arguments recurses once per level, so a deeper one is refused before it is built.
inline constexpr int kMaxBridgeDepth = 64;

// A page's message once read: the command, the token the page holds, the arguments.
struct BridgeMessage {
    std::string cmd;
    std::optional<std::string> token;
    Json args = Json::object(); // an object; anything else sent as `args` counts as none
};

// Reads the JSON text {token, cmd, args} a page sends. Refuses text that is not
// such an object, and any nesting deeper than kMaxBridgeDepth.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// A message as it arrives from a page, with where it came from.
struct BridgeCall {
    std::string origin;  // origin of the page that sent it
    std::string window;  // label of the window
    std::string message; // JSON text {token, cmd, args}
};

// Checks and routes page calls: the sender must be the shell's own page (its
// origin and the per-process token the injected bridge holds), the command must
// exist and be permitted for the window.
class Bridge {
  public:
    using Reply = std::function<void(Result<Json>)>;

    Bridge(const PermissionSet& permissions, const CommandRegistry& registry, HostContext* host,
           std::string trusted_origin, std::string token);

    void handle(const BridgeCall& call, Reply reply);
    const std::string& token() const { return m_token; }

    // The text the injected bridge script receives for a result.
    static std::string encode_reply(const Result<Json>& result);

  private:
    const PermissionSet& m_permissions;
    const CommandRegistry& m_registry;
    HostContext* m_host;
    std::string m_trusted_origin;
    std::string m_token;
    WorkerPool m_workers{3};
};

// A random token for the injected bridge (hex, 32 bytes of entropy).
std::string make_bridge_token();

} // namespace quorvel
