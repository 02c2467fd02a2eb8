#pragma once

#include <optional>
#include <string>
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

} // namespace quorvel
