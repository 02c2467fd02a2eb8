#pragma once

#include "common/clock.h"
#include "common/db.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel {

// Mail the services would send. Nothing leaves the machine: the messages stay
// in the database, and development runs can read them at GET /dev/outbox.
class Outbox {
  public:
    Outbox(Db& db, const Clock& clock) : m_db(db), m_clock(clock) {}
    void send(const std::string& recipient, const std::string& kind, const std::string& subject,
              const std::string& body, const nlohmann::json& data = nlohmann::json::object());
    // Newest first; only one recipient's when given.
    nlohmann::json list(const std::optional<std::string>& recipient, int limit);

  private:
    Db& m_db;
    const Clock& m_clock;
};

} // namespace quorvel
