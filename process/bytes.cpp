/*
 * Keeps appended bytes in a vector of strings where every block but the last is full at
 * block_size, so append only fills the last block or opens a new one and earlier blocks never
 * move. truncate, copy and the comparison find a byte's block by dividing its offset by
 * block_size.
 */
#include "bytes.h"

#include <algorithm>

namespace process {

void Bytes::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (blocks_.empty() || blocks_.back().size() == block_size) blocks_.emplace_back();
        std::string& last = blocks_.back();
        std::size_t take = std::min(bytes.size(), block_size - last.size());
        // Doubling up to the block's size: small outputs stay small, and a
        // full block is never reallocated again.
        if (last.capacity() < last.size() + take)
            last.reserve(std::min(block_size, std::max(2 * last.capacity(), last.size() + take)));
        last.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        size_ += take;
    }
}

void Bytes::truncate(std::size_t size) {
    if (size >= size_) return;
    // Rounds up: with 1 MiB blocks, size 1 or 2^20 keeps one block, 2^20+1 keeps two, and 0 keeps
    // none, hence the empty check before back().
    std::size_t kept_blocks = (size + block_size - 1) / block_size;
    blocks_.resize(kept_blocks);
    if (!blocks_.empty()) blocks_.back().resize(size - (kept_blocks - 1) * block_size);
    size_ = size;
}

std::string Bytes::copy(std::size_t from, std::size_t count) const {
    std::string out;
    if (from >= size_) return out;
    count = std::min(count, size_ - from);
    out.reserve(count);
    for (std::size_t block = from / block_size; out.size() < count; ++block) {
        // Only the first block is entered mid-way; every later block is read from its start.
        std::size_t offset = out.empty() ? from % block_size : 0;
        out.append(std::string_view(blocks_[block]).substr(offset, count - out.size()));
    }
    return out;
}

bool operator==(const Bytes& bytes, std::string_view text) {
    if (bytes.size() != text.size()) return false;
    for (const auto& block : bytes.blocks()) {
        // Compares block by block, so no joined copy of a large output is made.
        if (text.substr(0, block.size()) != block) return false;
        text.remove_prefix(block.size());
    }
    return true;
}

}  // namespace process
