#pragma once

// Fixed-size text fields of protocol records: UTF-8 terminated by a zero byte inside the field.
// Writers copy at most size-1 bytes and zero the rest; readers never look past the field, so a
// field that arrives without a terminator still reads safely.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace quavermint::ipc {

template <std::size_t N>
void writeTextField(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), length);
}

template <std::size_t N>
std::string readTextField(const char (&field)[N]) {
    const void* end = std::memchr(field, '\0', N);
    const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - field) : N;
    return std::string(field, length);
}

} // namespace quavermint::ipc
