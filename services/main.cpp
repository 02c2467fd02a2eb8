// quorvel-services: the stand-in core service, chat service and file CDN.
#include "app.h"

#include <cstdio>
#include <glib-unix.h>
#include <sodium.h>
#include <string>
#include <vector>

using namespace quorvel;

// Runs the services until a signal asks them to stop. main parses the arguments, initialises
// libsodium, creates and starts the app, prints its addresses and then blocks in the main loop.
// SIGINT or SIGTERM quits that loop, after which main shuts the app down and destroys it.
static gboolean on_signal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto config = parse_args(args);
    if (!config) {
        // Status 0 marks a request for help, which goes to stdout and exits 0; a real mistake goes
        // to stderr and exits 2.
        bool help = config.error().status == 0;
        std::fputs((config.error().message + (help ? "" : "\n")).c_str(), help ? stdout : stderr);
        return help ? 0 : 2;
    }
    if (sodium_init() < 0) {
        std::fputs("quorvel-services: libsodium failed to initialise\n", stderr);
        return 1;
    }
    SystemClock clock;
    auto app = App::create(*config, clock);
    if (!app) {
        std::fprintf(stderr, "quorvel-services: %s\n", app.error().message.c_str());
        return 1;
    }
    if (Status started = (*app)->start(); !started) {
        std::fprintf(stderr, "quorvel-services: %s\n", started.error().message.c_str());
        return 1;
    }
    App& services = **app;
    std::printf("quorvel-services: core listening on http://127.0.0.1:%u\n", services.core_port());
    std::printf("quorvel-services: chat listening on http://127.0.0.1:%u (realtime ws://127.0.0.1:%u/ws)\n",
                services.chat_port(), services.chat_port());
    std::printf("quorvel-services: cdn listening on http://127.0.0.1:%u\n", services.cdn_port());
    if (services.seeded_demo())
        std::printf(
            "quorvel-services: demo accounts demo1@quorvel.test, demo2@quorvel.test, demo3@quorvel.test; "
            "mail outbox at http://127.0.0.1:%u/dev/outbox\n",
            services.core_port());
    // Into a pipe or file stdout is block buffered, so a program waiting for these lines would not
    // see them yet.
    std::fflush(stdout);

    GUnique<GMainLoop> loop(g_main_loop_new(nullptr, FALSE));
    guint sigint = g_unix_signal_add(SIGINT, on_signal, loop.get());
    guint sigterm = g_unix_signal_add(SIGTERM, on_signal, loop.get());
    g_main_loop_run(loop.get());
    // on_signal returns G_SOURCE_CONTINUE, so both sources still exist and can be removed by id.
    g_source_remove(sigint);
    g_source_remove(sigterm);

    services.shutdown();
    // Let the close frames and last answers go out before the process ends.
    GMainContext* context = g_main_context_default();
    // Does not wait for events: it ends after 50 rounds or once nothing is ready.
    for (int i = 0; i < 50 && g_main_context_iteration(context, FALSE); ++i) {
    }
    app.value().reset();
    std::puts("quorvel-services: stopped");
    return 0;
}
