#pragma once

#include "chat/message_store.h"

#include <nlohmann/json.hpp>

namespace quorvel {

struct PollView {
    nlohmann::json blocks;
    nlohmann::json poll_data;
};

// The blocks and tallies of a poll message, built from its options and the votes
// stored now: a header with the question, one section per option (text, then a
// ten-cell bar with the share and count), and a context line.
PollView render_poll(Db& db, Directory& directory, const MessageRow& message);

} // namespace quorvel
