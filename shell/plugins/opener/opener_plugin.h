#pragma once

#include "host/plugin.h"

#include <memory>

namespace quorvel {

// Opens web, mail and phone addresses with the desktop's default handler, and
// shows files in the file manager. A page never chooses the program.
std::unique_ptr<Plugin> make_opener_plugin();

} // namespace quorvel
