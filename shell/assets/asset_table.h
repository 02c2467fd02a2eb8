#pragma once

#include "cpp/result.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// One file of the embedded client, stored Brotli-compressed in a shared blob.
struct AssetEntry {
    std::string_view path; // absolute key, always starting with "/"
    std::uint32_t offset;
    std::uint32_t compressed_size;
    std::uint32_t size;
};

class AssetTable {
  public:
    // `entries` must be sorted by path; the generator guarantees it.
    AssetTable(std::span<const AssetEntry> entries, const unsigned char* blob)
        : m_entries(entries), m_blob(blob) {}

    const AssetEntry* find(std::string_view path) const;
    Result<std::vector<std::uint8_t>> read(const AssetEntry& entry) const;
    std::span<const AssetEntry> entries() const { return m_entries; }

  private:
    std::span<const AssetEntry> m_entries;
    const unsigned char* m_blob;
};

// The client embedded into this executable (generated at build time).
AssetTable embedded_asset_table();

} // namespace quorvel
