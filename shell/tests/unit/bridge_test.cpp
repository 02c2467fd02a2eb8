/*
 * Tests the path of a page's message through the bridge: depth, origin and token checks, command
 * lookup, permission, handler, and the reply. BridgeTest wires a real Bridge to a registry of
 * small handlers that each answer, throw or stay silent in a known way, and its call() helper
 * waits for the reply on the main loop. The later tests leave the fixture and compare the default
 * permission set with the commands that the real plug-ins register, in both directions.
 */
#include "host/app.h"
#include "host/bridge.h"
#include "host/core_commands.h"
#include "plugins/badge/badge_plugin.h"
#include "plugins/logging/logging_plugin.h"
#include "plugins/meeting/meeting_plugin.h"
#include "plugins/mic_recorder/mic_recorder_plugin.h"
#include "plugins/notification/notification_plugin.h"
#include "plugins/opener/opener_plugin.h"
#include "plugins/process/process_plugin.h"
#include "plugins/updater/updater_plugin.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

constexpr const char* kOrigin = "quorvel://localhost";
// Some tests below write this value into raw JSON strings, so a change here must be repeated
// there.
constexpr const char* kToken = "secret-token";

class BridgeTest : public ::testing::Test {
  protected:
    // These handlers stand in for the real plug-ins under command names that the default
    // permission set knows. The bridge member is already constructed when this body runs, so the
    // tests rely on it seeing commands registered afterwards.
    BridgeTest() {
        registry.add("app",
                     {"version", Threading::Main, [](const Invocation& call) { call.resolve("1.2.3"); }});
        registry.add("opener", {"open_url", Threading::Main, [](const Invocation& call) {
                                    auto url = string_arg(call.args(), "url");
                                    if (url)
                                        call.resolve(*url);
                                    else
                                        call.reject(url.error().message);
                                }});
        registry.add("mic-recorder", {"start_recording", Threading::Worker, [this](const Invocation& call) {
                                          // Written on the worker thread and read by the test only
                                          // after the reply has arrived.
                                          worker_thread = std::this_thread::get_id();
                                          call.resolve(nullptr);
                                      }});
        // Throws instead of answering, to show what the page gets when a handler fails.
        registry.add("process", {"exit", Threading::Main, [](const Invocation&) {
                                     throw std::runtime_error("type_error: code must be a number");
                                 }});
        // Returns without resolving or rejecting, so the invocation is dropped unanswered.
        registry.add("updater", {"check", Threading::Main, [](const Invocation&) {}});
        // Offered by a service but not granted to any window.
        registry.add("log", {"log", Threading::Main, [](const Invocation& call) { call.resolve(nullptr); }});
    }

    // Sends one message as if from the given origin and window and blocks until the reply comes.
    // ASSERT macros need a void function, so a timeout is recorded with EXPECT and an Error is
    // returned in place of the reply.
    Result<Json> call(const std::string& message, const std::string& origin = kOrigin,
                      const std::string& window = "main") {
        // Optional, because an empty value is what tells "not answered yet" from either kind of
        // result.
        std::optional<Result<Json>> reply;
        bridge.handle({origin, window, message}, [&](Result<Json> r) { reply.emplace(std::move(r)); });
        EXPECT_TRUE(testing::pump_until([&] { return reply.has_value(); })) << message;
        return reply ? std::move(*reply) : Result<Json>(Error{"no reply"});
    }

    // Builds the envelope the page would send: token, command and arguments. Without `args` it
    // carries an empty object, which the missing-argument test depends on.
    static std::string message(const std::string& cmd, Json args = Json::object(),
                               const char* token = kToken) {
        return Json{{"token", token}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
    }

    // Members are constructed in this order and destroyed in reverse, so the permissions and the
    // registry must stay declared ahead of the bridge that is built from them.
    PermissionSet permissions = PermissionSet::application_default();
    CommandRegistry registry;
    Bridge bridge{permissions, registry, nullptr, kOrigin, kToken};
    std::thread::id worker_thread;
};

TEST_F(BridgeTest, RoutesPermittedCommandsAndReturnsTheirJson) {
    auto version = call(message("plugin:app|version"));
    // Commands are addressed as "plugin:", the service name, a bar and the command name, so this
    // reaches "version" of the service "app".
    ASSERT_TRUE(version.ok()) << version.error().message;
    EXPECT_EQ(version.value(), "1.2.3");

    auto opened = call(message("plugin:opener|open_url", {{"url", "https://example.test"}}));
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), "https://example.test");
}

TEST_F(BridgeTest, RefusesWhatItMustNotRun) {
    struct Case {
        std::string message;
        std::string origin;
        std::string window;
        std::string error;
    };
    // Expected for a wrong origin and for a wrong or absent token alike: the first five cases get
    // the same text.
    const std::string foreign = "Native commands are not available to this page";
    // Each refusal is isolated by keeping the rest of the message valid. "nope" is not registered
    // at all and is reported as unknown, whereas log|log is registered and lacks only the grant.
    // The numeric "cmd" comes with the right token, so its type is what makes the message
    // malformed.
    const Case cases[] = {
        {message("plugin:app|version"), "http://127.0.0.1:9000", "main", foreign},
        {message("plugin:app|version"), "", "main", foreign},
        {message("plugin:app|version"), "quorvel://evil", "main", foreign},
        {message("plugin:app|version", Json::object(), "wrong"), kOrigin, "main", foreign},
        {Json{{"cmd", "plugin:app|version"}}.dump(), kOrigin, "main", foreign},
        {message("plugin:app|nope"), kOrigin, "main", "Unknown command: plugin:app|nope"},
        {message("plugin:log|log"), kOrigin, "main", "Command plugin:log|log is not allowed for window main"},
        {message("plugin:app|version"), kOrigin, "other",
         "Command plugin:app|version is not allowed for window other"},
        {"not json", kOrigin, "main", "Malformed bridge message"},
        {"[1,2]", kOrigin, "main", "Malformed bridge message"},
        {R"({"token":"secret-token","cmd":7})", kOrigin, "main", "Malformed bridge message"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.message, c.origin, c.window);
        // Fatal, because an accepted reply has no error for the next line to read.
        ASSERT_FALSE(reply.ok()) << c.message << " from " << c.origin;
        EXPECT_EQ(reply.error().message, c.error) << c.message << " from " << c.origin;
    }
}

// Pins the limit of 64 levels from both sides and shows that it applies to the whole message, to
// objects as well as arrays, and to text that is not even complete JSON.
TEST_F(BridgeTest, DeepNestingIsRefusedBeforeItIsCopied) {
    // The message is one level and `args` another: `levels` more arrays inside args.
    auto nested = [](int levels, const char* where = "args") {
        // For `levels` = 2 this gives "[[]]". With the message and the object under `where` added,
        // 62 arrays make 64 levels and pass, while 63 make 65 and are refused.
        std::string deep = std::string(static_cast<std::size_t>(levels), '[') +
                           std::string(static_cast<std::size_t>(levels), ']');
        // Passing another key as `where` puts the same nest beside the arguments rather than in
        // them.
        return std::string(R"({"token":"secret-token","cmd":"plugin:opener|open_url",")") + where +
               R"(":{"url":"https://example.test","deep":)" + deep + "}}";
    };
    const std::string too_deep = "Bridge message is nested too deeply (at most 64 levels)";
    struct Case {
        const char* what;
        std::string message;
        std::optional<std::string> error; // none: the call goes through
    };
    // The unclosed message expects the depth error rather than "Malformed bridge message", so the
    // depth has to be judged without a complete parse. The last two cases carry no token and still
    // expect the depth error, which places this check ahead of the token check.
    const Case cases[] = {
        {"64 levels in all", nested(62), std::nullopt},
        {"65 levels", nested(63), too_deep},
        {"20,000 levels", nested(20'000), too_deep},
        {"deep outside the arguments", nested(20'000, "other"), too_deep},
        {"deep and never closed", R"({"cmd":"x","args":)" + std::string(20'000, '['), too_deep},
        {"deep objects",
         R"({"cmd":"x","args":)" +
             [] {
                 std::string text;
                 // Opens 100 objects that the line below closes again around the value 1; the
                 // surrounding message makes it 101 levels.
                 for (int i = 0; i < 100; ++i)
                     text += R"({"a":)";
                 return text + "1" + std::string(100, '}');
             }() +
             "}",
         too_deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call(c.message);
        // Non-fatal, so one wrong case does not hide the others; the guard below then avoids
        // reading an error from a successful reply.
        EXPECT_EQ(reply.ok(), !c.error.has_value());
        if (c.error && !reply.ok()) {
            EXPECT_EQ(reply.error().message, *c.error);
        }
    }
}

TEST_F(BridgeTest, HandlerFailuresRejectInsteadOfHanging) {
    // The arguments default to an empty object, so string_arg() fails and the handler passes its
    // message on through reject().
    auto missing = call(message("plugin:opener|open_url"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "missing required argument 'url'");

    // The exception's text becomes the page's error; it must not escape into the main loop.
    auto thrown = call(message("plugin:process|exit"));
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().message, "type_error: code must be a number");

    // The handler neither answered nor threw. The bridge still has to reply, or the page's promise
    // would stay pending.
    auto dropped = call(message("plugin:updater|check"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().message, "The command ended without an answer");
}

TEST_F(BridgeTest, WorkerCommandsRunOffTheMainThreadAndAnswerOnIt) {
    auto reply = call(message("plugin:mic-recorder|start_recording"));
    ASSERT_TRUE(reply.ok());
    // An id that was never set would also differ from this thread, so it takes the successful
    // reply above to show that the handler ran.
    EXPECT_NE(worker_thread, std::this_thread::get_id());
}

TEST_F(BridgeTest, KeepsTheFirstRegistrationOfACommand) {
    // The clash comes back as an error value, and the call further down confirms that the first
    // handler is still in place.
    auto again = registry.add(
        "app", {"version", Threading::Main, [](const Invocation& call) { call.resolve("9.9.9"); }});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message,
              "plugin:app|version is already registered; the second registration is refused");
    auto version = call(message("plugin:app|version"));
    ASSERT_TRUE(version.ok()) << version.error().message;
    EXPECT_EQ(version.value(), "1.2.3");

    // A plug-in that repeats a command: its other commands still arrive, the clash is reported.
    struct Clashing : Plugin {
        std::string name() const override { return "app"; }
        std::vector<CommandSpec> commands() override {
            // The repeated command is listed first on purpose: "name" can only be registered if
            // add_plugin() carries on after the clash.
            return {{"version", Threading::Main, [](const Invocation& call) { call.resolve("0.0.0"); }},
                    {"name", Threading::Main, [](const Invocation& call) { call.resolve("Quorvel"); }}};
        }
    } clashing;
    auto added = registry.add_plugin(clashing);
    ASSERT_FALSE(added.ok());
    // Looks only for the command's name, leaving the rest of the wording free to change.
    EXPECT_NE(added.error().message.find("plugin:app|version"), std::string::npos);
    // The new command works even though add_plugin() reported a failure, so an error from it does
    // not mean that nothing was added.
    EXPECT_EQ(call(message("plugin:app|name")).value(), "Quorvel");
    EXPECT_EQ(call(message("plugin:app|version")).value(), "1.2.3");
}

TEST(BridgeEnvelope, ResultsAndFailuresAsThePageReadsThem) {
    // The encoded reply is parsed again before comparing, so key order and spacing do not matter.
    // Success carries `value`, failure carries `error`, and `ok` tells the page which one to read.
    EXPECT_EQ(Json::parse(Bridge::encode_reply(Result<Json>(Json{{"a", 1}}))),
              (Json{{"ok", true}, {"value", {{"a", 1}}}}));
    EXPECT_EQ(Json::parse(Bridge::encode_reply(Result<Json>(Error{"No recording in progress."}))),
              (Json{{"ok", false}, {"error", "No recording in progress."}}));
}

// The permission set is data; every command it grants must exist in the shell,
// and every plug-in command a page may use must be granted.
TEST(PermissionSet, MatchesTheCommandsTheShellOffers) {
    std::vector<std::unique_ptr<Plugin>> plugins = make_core_plugins();
    plugins.push_back(make_updater_plugin());
    plugins.push_back(make_process_plugin());
    plugins.push_back(make_mic_recorder_plugin());
    plugins.push_back(make_opener_plugin());
    plugins.push_back(make_notification_plugin());
    plugins.push_back(make_logging_plugin());
    plugins.push_back(make_meeting_plugin());
    plugins.push_back(make_badge_plugin());
    // Declared after `plugins` and therefore destroyed first, so handlers that refer to their
    // plug-in do not outlive it here.
    CommandRegistry registry;
    for (auto& plugin : plugins)
        registry.add_plugin(*plugin);

    auto permissions = PermissionSet::application_default();
    // First direction: a grant without a registered command fails, for example after a command was
    // renamed only in its plug-in.
    EXPECT_TRUE(check_permissions_resolve(permissions, registry).ok());

    // Second direction: commands the page relies on, listed by hand. A new one is covered only
    // once it is added here, and it then needs both a grant and a registration.
    const std::vector<std::string> plugin_commands = {"plugin:opener|open_url",
                                                      "plugin:opener|reveal_item_in_dir",
                                                      "plugin:updater|check",
                                                      "plugin:updater|download",
                                                      "plugin:updater|install",
                                                      "plugin:updater|download_and_install",
                                                      "plugin:process|restart",
                                                      "plugin:process|exit",
                                                      "plugin:mic-recorder|start_recording",
                                                      "plugin:mic-recorder|stop_recording",
                                                      "plugin:notification|is_permission_granted",
                                                      "plugin:notification|request_permission",
                                                      "plugin:notification|notify",
                                                      "plugin:notification|show",
                                                      "plugin:notification|batch",
                                                      "plugin:notification|cancel",
                                                      "plugin:notification|check_permissions",
                                                      "plugin:notification|permission_state",
                                                      "plugin:notification|create_channel",
                                                      "plugin:notification|delete_channel",
                                                      "plugin:notification|list_channels",
                                                      "plugin:notification|get_active",
                                                      "plugin:notification|get_pending",
                                                      "plugin:notification|remove_active",
                                                      "plugin:notification|register_action_types",
                                                      "plugin:notification|register_listener",
                                                      "plugin:meeting|subscribe",
                                                      "plugin:meeting|start",
                                                      "plugin:meeting|connect",
                                                      "plugin:meeting|signal",
                                                      "plugin:meeting|disconnect",
                                                      "plugin:meeting|set_media",
                                                      "plugin:meeting|devices",
                                                      "plugin:meeting|use_device",
                                                      "plugin:meeting|stats",
                                                      "plugin:meeting|stop",
                                                      "plugin:badge|set_count",
                                                      "plugin:resources|close"};
    for (const auto& command : plugin_commands) {
        EXPECT_TRUE(permissions.allows("main", command)) << command;
        // find() gives a null pointer for a command that nothing registered.
        EXPECT_NE(registry.find(command), nullptr) << command;
    }
    for (const auto& command : permissions.commands_for("main")) {
        // Nothing of the logging service is granted, and nothing that moves, resizes or closes the window.
        EXPECT_EQ(command.rfind("plugin:log|", 0), std::string::npos) << command;
        // The names are joined to the window service's prefix, so "close" is tested as
        // "plugin:window|close"; the granted "plugin:resources|close" is a different command and
        // passes.
        for (const char* forbidden : {"set_size", "set_position", "close", "destroy", "minimize", "hide"}) {
            EXPECT_NE(command, std::string("plugin:window|") + forbidden);
        }
    }
}

// The registry is left empty, so the capability's single grant for window "main" cannot resolve.
// The error has to name that grant so that a bad entry in the permission set can be found.
TEST(PermissionSet, RefusesAGrantNoServiceOffers) {
    Capability capability{"default", {"main"}, {"plugin:ghost|haunt"}};
    PermissionSet permissions({capability});
    CommandRegistry registry;
    auto checked = check_permissions_resolve(permissions, registry);
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().message.find("plugin:ghost|haunt"), std::string::npos);
}

} // namespace
} // namespace quorvel
