/*
 * Maps numeric handles to shared objects, with one mutex around each access. The counter starts at
 * 1 and moves on with every add, so closing a handle does not free its number for the next
 * resource.
 */
#include "resources.h"

namespace quorvel {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard guard(m_lock);
    std::uint32_t rid = m_next++;
    m_items.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<Resource> ResourceTable::get_any(std::uint32_t rid) const {
    std::lock_guard guard(m_lock);
    auto it = m_items.find(rid);
    return it == m_items.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
    std::lock_guard guard(m_lock);
    // Drops only the table's share; an object that a caller still holds lives on.
    return m_items.erase(rid) > 0;
}

void ResourceTable::clear() {
    std::lock_guard guard(m_lock);
    m_items.clear();
}

std::size_t ResourceTable::size() const {
    std::lock_guard guard(m_lock);
    return m_items.size();
}

} // namespace quorvel
