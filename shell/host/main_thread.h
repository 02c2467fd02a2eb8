#pragma once

#include <functional>

namespace quorvel {

// Runs `task` on the main context: at once when called there, else queued.
// GTK and WebKit are touched only from tasks run this way.
void run_on_main(std::function<void()> task);

} // namespace quorvel
