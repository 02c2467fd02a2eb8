#pragma once

#include "cpp/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What a start of the program asks for: the recorder's device and the addresses to open
// (an invitation link, say). A second start hands its command line to the running one.
struct CommandLine {
    std::optional<std::string> device;
    std::vector<std::string> addresses;
};

enum class HelpOption { Offered, NotOffered };

// Reads --device/-d and the addresses; unknown options are ignored. With the help option
// offered, --help prints the options and ends the process.
Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments, HelpOption help);

// The address a start may open in the window: only the shell's own pages
// ("<scheme>://<host>/..."), written back in one form. Anything else is refused with the reason.
Result<std::string> accept_launch_address(std::string_view address, std::string_view scheme,
                                          std::string_view host);

} // namespace quorvel
