#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

// An object the shell keeps for the page under a numeric handle (`rid`).
class Resource {
  public:
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    template <typename T>
    std::shared_ptr<T> get(std::uint32_t rid) const {
        return std::dynamic_pointer_cast<T>(get_any(rid));
    }
    bool close(std::uint32_t rid);
    void clear();
    std::size_t size() const;

  private:
    std::shared_ptr<Resource> get_any(std::uint32_t rid) const;
    mutable std::mutex m_lock;
    std::map<std::uint32_t, std::shared_ptr<Resource>> m_items;
    std::uint32_t m_next = 1;
};

} // namespace quorvel
