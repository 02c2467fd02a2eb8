#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One plan of the catalogue. Prices are in cents (USD).
struct Plan {
    std::string id, name, description;
    int price = 0;
    std::optional<int> original_price;
    bool is_free = false, is_popular = false;
    std::string member_limit, storage_limit, history_limit;
    std::vector<std::string> features;
};

// The free plan "hacker" and the paid plans.
const std::vector<Plan>& plan_catalogue();
const Plan* find_plan(const std::string& id);
// `url` when it is an address on one of the client's own origins (the shell's page
// or an allowed browser origin), so that the provider never redirects elsewhere.
std::optional<std::string> client_return_url(const std::vector<std::string>& allowed_origins,
                                             std::string_view url);

} // namespace quorvel
