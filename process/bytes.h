// Bytes read from a child's output, kept in blocks of at most a megabyte:
// growing never copies what was already read, so a flood of output costs
// its own size and little more.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace process {

class Bytes {
public:
    static constexpr std::size_t block_size = std::size_t{1} << 20;

    Bytes() = default;
    explicit Bytes(std::string_view bytes) { append(bytes); }

    void append(std::string_view bytes);
    // Drops everything from `size` on.
    void truncate(std::size_t size);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The blocks in order; none is empty.
    std::span<const std::string> blocks() const { return blocks_; }
    // The byte at `at` (below size()).
    char at(std::size_t at) const { return blocks_[at / block_size][at % block_size]; }
    // At most `count` bytes from `from` on, as one string.
    std::string copy(std::size_t from, std::size_t count) const;
    // Everything as one string: a second copy, for small outputs.
    std::string joined() const { return copy(0, size_); }

    friend bool operator==(const Bytes& bytes, std::string_view text);

private:
    std::vector<std::string> blocks_;  // every block but the last holds block_size bytes
    std::size_t size_ = 0;
};

}  // namespace process
