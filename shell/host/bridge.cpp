/*
 * Registers native commands under their full names and answers the page's calls to them. A call
 * passes through `handle` in a fixed order: parse the text, check token and origin, look the
 * command up, check the window's permission, then run the handler here or on a worker. Each failed
 * step replies with an error and stops. The answers of handlers return through `run_on_main`,
 * while those early refusals are given directly on the calling thread.
 */
#include "bridge.h"

#include "logger.h"
#include "main_thread.h"

#include <cstdio>
#include <exception>
#include <sys/random.h>

namespace quorvel {

Result<void> CommandRegistry::add(const std::string& service, CommandSpec command) {
    std::string name = command_name(service, command.name);
    // Replacing a handler would silently hand one service's calls to another.
    if (m_commands.contains(name)) {
        std::string message = name + " is already registered; the second registration is refused";
        log_error("bridge", message);
        return Error{std::move(message)};
    }
    m_commands.emplace(std::move(name), std::move(command));
    return {};
}

// Carries on after a refusal, so one duplicate name does not keep the plug-in's other commands
// out; `outcome` keeps just the first error.
Result<void> CommandRegistry::add_plugin(Plugin& plugin) {
    Result<void> outcome;
    for (auto& command : plugin.commands()) {
        if (auto added = add(plugin.name(), std::move(command)); !added && outcome.ok())
            outcome = added;
    }
    return outcome;
}

// Null means no such command. A found pointer stays valid while further commands are added, since
// map entries do not move.
const CommandSpec* CommandRegistry::find(std::string_view name) const {
    auto it = m_commands.find(name);
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : m_commands)
        out.push_back(name);
    return out;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
    bool too_deep = false;
    auto bound = [&too_deep](int depth, Json::parse_event_t event, Json&) {
        // `depth` counts the containers around this one; the outermost has none.
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // With a limit of 64, the 64th nested container arrives with depth 63 and passes; the 65th
        // arrives with 64 and is refused. From then on the callback discards everything, so
        // nothing deeper is built.
        if (opens && depth >= kMaxBridgeDepth)
            too_deep = true;
        return !too_deep;
    };
    // The final `false` turns off exceptions: bad JSON comes back as a discarded value.
    Json message = Json::parse(text.begin(), text.end(), bound, false);
    // Tested first, because a message refused for depth is discarded too and would otherwise be
    // reported as malformed.
    if (too_deep)
        return Error{"Bridge message is nested too deeply (at most " + std::to_string(kMaxBridgeDepth) +
                     " levels)"};
    if (message.is_discarded() || !message.is_object() || !message.contains("cmd") ||
        !message["cmd"].is_string())
        return Error{"Malformed bridge message"};
    BridgeMessage out;
    out.cmd = message["cmd"].get<std::string>();
    // A missing or non-text token stays empty, and an empty optional never equals the bridge's
    // token in `handle`.
    if (auto token = message.find("token"); token != message.end() && token->is_string())
        out.token = token->get<std::string>();
    if (auto args = message.find("args"); args != message.end() && args->is_object())
        out.args = std::move(*args);
    return out;
}

Bridge::Bridge(const PermissionSet& permissions, const CommandRegistry& registry, HostContext* host,
               std::string trusted_origin, std::string token)
    : m_permissions(permissions), m_registry(registry), m_host(host),
      m_trusted_origin(std::move(trusted_origin)), m_token(std::move(token)) {}

std::string Bridge::encode_reply(const Result<Json>& result) {
    Json envelope = result.ok() ? Json{{"ok", true}, {"value", result.value()}}
                                : Json{{"ok", false}, {"error", result.error().message}};
    // Invalid UTF-8 in a value or error text is replaced; the default handler would throw and
    // leave the call without its reply.
    return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Bridge::handle(const BridgeCall& call, Reply reply) {
    constexpr const char* kForeignPage = "Native commands are not available to this page";
    auto parsed = parse_bridge_message(call.message);
    if (!parsed) {
        reply(Error{parsed.error().message});
        return;
    }
    BridgeMessage message = std::move(parsed.value());
    const std::string& cmd = message.cmd;
    const bool token_ok = message.token == m_token;
    // Comes before the lookup, so a foreign page gets the same answer whether or not the command
    // exists.
    if (!token_ok || call.origin != m_trusted_origin) {
        log_warn("bridge",
                 "refused " + cmd + " from " + (call.origin.empty() ? "an unknown page" : call.origin));
        reply(Error{kForeignPage});
        return;
    }
    const CommandSpec* command = m_registry.find(cmd);
    if (!command) {
        reply(Error{"Unknown command: " + cmd});
        return;
    }
    if (!m_permissions.allows(call.window, cmd)) {
        reply(Error{"Command " + cmd + " is not allowed for window " + call.window});
        return;
    }
    // Answers are handed to the page on the main thread, whatever thread gave them.
    auto deliver = [reply = std::move(reply)](Result<Json> result) {
        run_on_main([reply, result = std::move(result)]() mutable { reply(std::move(result)); });
    };
    Invocation invocation(std::move(message.args), m_host, std::move(deliver));
    // Copies the handler and shares the invocation's state, so a queued job needs nothing from
    // this stack frame.
    auto run = [handler = command->handler, invocation] {
        // A handler that throws (a mistyped argument, say) rejects its call.
        try {
            handler(invocation);
        } catch (const std::exception& e) {
            invocation.reject(e.what());
        }
    };
    if (command->threading == Threading::Worker)
        m_workers.submit(std::move(run));
    else
        run();
}

std::string make_bridge_token() {
    unsigned char bytes[32];
    size_t filled = 0;
    // `getrandom` may return fewer bytes than asked; only a positive count advances, and the next
    // round asks for the rest.
    while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    std::string token;
    for (unsigned char b : bytes) {
        char buf[3];
        // Two digits per byte keep leading zeros, so 10 gives `0a` and the token is always 64
        // characters long.
        std::snprintf(buf, sizeof buf, "%02x", b);
        token += buf;
    }
    return token;
}

} // namespace quorvel
