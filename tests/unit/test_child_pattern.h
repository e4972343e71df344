// The bytes test_child writes in its "out-err" mode. The periods (23 and 10)
// do not divide the child's chunk size, so a lost, repeated or reordered
// chunk shows as a difference anywhere after it.
#pragma once

#include <cstddef>
#include <string>

namespace test_child {

inline std::string out_pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

inline std::string err_pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('0' + i % 10);
    return bytes;
}

}  // namespace test_child
