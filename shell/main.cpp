// The Quorvel desktop shell: one window whose web view runs the embedded client.

#include "cpp/glib_ref.h"
#include "host/app.h"
#include "host/config.h"
#include "host/launch.h"
#include "host/logger.h"
#include "host/url_policy.h"
#include "plugins/badge/badge_plugin.h"
#include "plugins/logging/logging_plugin.h"
#include "plugins/meeting/meeting_plugin.h"
#include "plugins/mic_recorder/mic_recorder_plugin.h"
#include "plugins/notification/notification_plugin.h"
#include "plugins/opener/opener_plugin.h"
#include "plugins/process/process_plugin.h"
#include "plugins/updater/updater.h"
#include "plugins/updater/updater_plugin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFailureStatus = 101;
// The failure message in build_config_on_thread states this size as well, so change both together.
constexpr size_t kConfigStackSize = 8 * 1024 * 1024;

// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(kFailureStatus);
}

// Carries the result from the thread to its creator. Either config is set or error explains why
// not.
struct ConfigJob {
    std::unique_ptr<quorvel::AppConfig> config;
    std::string error;
};

// The built-in configuration is assembled on a thread with a large stack while
// the main thread waits.
std::unique_ptr<quorvel::AppConfig> build_config_on_thread() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStackSize);
    pthread_t thread;
    // The body has no captures so that it converts to the plain function pointer pthread_create
    // takes; the job comes in through `data`.
    auto body = [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "quorvel-config");
        auto* target = static_cast<ConfigJob*>(data);
        auto built = quorvel::build_app_config(quorvel::embedded_asset_table());
        if (built)
            target->config = std::make_unique<quorvel::AppConfig>(std::move(built.value()));
        else
            target->error = built.error().message;
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) {
        // fail does not return, so the attributes are released before it.
        pthread_attr_destroy(&attr);
        fail("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    // The job lives on this stack, so the thread must end before the function returns. Joining
    // also makes its writes visible here, and no lock is needed.
    pthread_join(thread, nullptr);
    if (!job.config)
        fail("the built-in application context panicked during creation: " + job.error);
    return std::move(job.config);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> original_args(argv, argv + argc);
    // Read before an update can replace the file: afterwards /proc/self/exe names the old build.
    const std::string executable = quorvel::running_executable().string();
    auto options = quorvel::parse_command_line(original_args, quorvel::HelpOption::Offered);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().message.c_str());
        return 2;
    }

    quorvel::AppBuilder builder;
    builder.plugin(quorvel::make_updater_plugin())
        .plugin(quorvel::make_process_plugin())
        .plugin(quorvel::make_mic_recorder_plugin())
        .plugin(quorvel::make_opener_plugin())
        .plugin(quorvel::make_notification_plugin())
        .plugin(quorvel::make_logging_plugin())
        .plugin(quorvel::make_meeting_plugin())
        .plugin(quorvel::make_badge_plugin());

    auto config = build_config_on_thread();
    // The CDN this build's client was built against: its files never open inside the window.
    if (std::string cdn = quorvel::origin_of(QUORVEL_CDN_BASE_URL); !cdn.empty()) {
        quorvel::GCharPtr lower(g_ascii_strdown(cdn.c_str(), -1));
        config->outside_origins.push_back(lower.get());
    }

    if (!gtk_init_check(nullptr, nullptr))
        fail(
            "error while running the application: cannot open the display (is a graphical session running?)");

    auto app = builder.build(std::move(config), std::move(options.value()));
    if (!app)
        fail("error while running the application: " + app.error().message);

    const int run_status = app.value()->run(original_args);
    if (const auto& failure = app.value()->failure())
        fail("error while running the application: " + failure->message);
    const int status = run_status != 0 ? run_status : app.value()->host().exit_code();
    const bool restart = app.value()->host().exit_mode() == quorvel::ExitMode::Restart;
    // Ending the application gives up its name on the session bus, so the new start can take it.
    app.value().reset();
    quorvel::Logger::instance().detach_all();

    if (restart) {
        std::vector<char*> args;
        for (auto& arg : original_args)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), args.data());
        fail(std::string("could not start again: ") + std::strerror(errno));
    }
    return status;
}
