/*
 * Finds embedded files by binary search and Brotli-decompresses them on request; the search needs
 * m_entries sorted by path in byte order.
 */
#include "asset_table.h"

#include <algorithm>
#include <brotli/decode.h>

namespace quorvel {

const AssetEntry* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    // lower_bound yields the first path not less than the key, which may be a different one.
    if (it == m_entries.end() || it->path != path)
        return nullptr;
    return &*it;
}

Result<std::vector<std::uint8_t>> AssetTable::read(const AssetEntry& entry) const {
    std::vector<std::uint8_t> out(entry.size);
    size_t decoded = out.size();
    auto status = BrotliDecoderDecompress(entry.compressed_size, m_blob + entry.offset, &decoded, out.data());
    // A stream that decodes to fewer bytes than entry.size also counts as corrupt.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
        return Error{"embedded asset " + std::string(entry.path) + " is corrupt"};
    return out;
}

} // namespace quorvel
