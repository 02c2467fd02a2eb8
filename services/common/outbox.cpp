/*
 * Stores outgoing messages as rows of the outbox table and reads them back as JSON, with the extra
 * data kept as JSON text in between.
 */
#include "common/outbox.h"

#include "common/time_util.h"

namespace quorvel {

using nlohmann::json;

void Outbox::send(const std::string& recipient, const std::string& kind, const std::string& subject,
                  const std::string& body, const json& data) {
    // The values follow the order of the column names; id is left out so that SQLite assigns it.
    m_db.run(
        "INSERT INTO outbox (recipient, kind, subject, body, data, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        {recipient, kind, subject, body, data.dump(), m_clock.now_ms()});
}

json Outbox::list(const std::optional<std::string>& recipient, int limit) {
    json messages = json::array();
    // Sorting by id rather than created_at keeps messages of the same millisecond in order. SQLite
    // takes a negative limit as no limit.
    auto rows = recipient
                    ? m_db.all("SELECT id, recipient, kind, subject, body, data, created_at FROM outbox "
                               "WHERE recipient = ? COLLATE NOCASE ORDER BY id DESC LIMIT ?",
                               {*recipient, limit})
                    : m_db.all("SELECT id, recipient, kind, subject, body, data, created_at FROM outbox "
                               "ORDER BY id DESC LIMIT ?",
                               {limit});
    // With exceptions switched off, unparsable data gives a discarded value instead of ending the
    // whole listing.
    for (const auto& row : rows)
        messages.push_back({{"id", row.integer(0)},
                            {"to", row.text(1)},
                            {"kind", row.text(2)},
                            {"subject", row.text(3)},
                            {"body", row.text(4)},
                            {"data", json::parse(row.text(5), nullptr, false)},
                            {"createdAt", iso8601(row.integer(6))}});
    return messages;
}

} // namespace quorvel
