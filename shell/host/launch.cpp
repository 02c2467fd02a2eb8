/*
 * Turns the arguments of a start into a CommandLine with GLib's option parser, and checks a single
 * address against the shell's own scheme and host. Parsing only collects addresses as text, so an
 * entry in the result stays unchecked until accept_launch_address has taken it. That second step
 * returns a new string built from the parsed parts, and this string, not the input, is the one to
 * open. Both functions report failure as an Error value and keep no state between calls.
 */
#include "launch.h"

#include "cpp/glib_ref.h"

#include <algorithm>
#include <glib.h>

namespace quorvel {

Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments, HelpOption help) {
    char* device = nullptr;
    char** rest = nullptr;
    GOptionEntry entries[] = {
        {"device", 'd', 0, G_OPTION_ARG_STRING, &device, "The audio device to use", "DEVICE"},
        {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_STRING_ARRAY, &rest, nullptr, "[URL]"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GUnique<GOptionContext> context(g_option_context_new(nullptr));
    g_option_context_set_summary(context.get(), "Quorvel, the desktop client of your team workspace.\n\n"
                                                "URL: a quorvel://localhost/ address to open, such as "
                                                "an invitation link.");
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);
    g_option_context_set_help_enabled(context.get(), help == HelpOption::Offered);
    // GLib wants writable strings and edits the pointer array in place, so it works on copies. The
    // array points into these strings, so the vector must not change until parsing is done. GLib
    // skips the first entry as the program name, so the arguments have to include it.
    std::vector<std::string> copies = arguments;
    std::vector<char*> pointers;
    for (auto& argument : copies)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(copies.size());
    char** view = pointers.data();
    GErrorSlot error;
    const bool parsed = g_option_context_parse(context.get(), &count, &view, error.out());
    // The parser fills the options in with strings of its own.
    GCharPtr device_name(device);
    GStrvPtr remaining(rest);
    if (!parsed)
        return Error{error.message()};
    CommandLine options;
    if (device_name)
        options.device = device_name.get();
    // Without addresses the array stays null and the loop does not run.
    for (char** item = remaining.get(); item && *item; ++item) {
        // An unknown option passes through the parser; it is not an address.
        if (**item != '-')
            options.addresses.emplace_back(*item);
    }
    return options;
}

Result<std::string> accept_launch_address(std::string_view address, std::string_view scheme,
                                          std::string_view host) {
    if (address.empty())
        return Error{"the address is empty"};
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // count as a control character.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return Error{"the address holds spaces or control characters"};
    std::string text(address);
    // The ENCODED flag keeps percent escapes as written, so "%2F" in a path does not turn into a
    // separator when the address is rebuilt.
    GUnique<GUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return Error{"the address is not a valid URL"};
    if (g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), std::string(scheme).c_str()) != 0)
        return Error{"only " + std::string(scheme) + "://" + std::string(host) + "/ addresses are opened"};
    const char* uri_host = g_uri_get_host(uri.get());
    if (!uri_host || g_ascii_strcasecmp(uri_host, std::string(host).c_str()) != 0)
        return Error{"only " + std::string(scheme) + "://" + std::string(host) + "/ addresses are opened"};
    if (g_uri_get_userinfo(uri.get()) || g_uri_get_port(uri.get()) != -1)
        return Error{"the address names a user or a port"};
    std::string path = g_uri_get_path(uri.get());
    if (path.empty())
        path = "/";
    if (path.front() != '/')
        return Error{"the address has no path"};
    std::string accepted = std::string(scheme) + "://" + std::string(host) + path;
    if (const char* query = g_uri_get_query(uri.get()))
        accepted += std::string("?") + query;
    if (const char* fragment = g_uri_get_fragment(uri.get()))
        accepted += std::string("#") + fragment;
    return accepted;
}

} // namespace quorvel
