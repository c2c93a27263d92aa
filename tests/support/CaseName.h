#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quavermint::test {

// Turns a table row's "why" text into a readable GoogleTest parameter name:
//     INSTANTIATE_TEST_SUITE_P(Cases, Foo, testing::Values(...), test::caseName<FooCase>);
inline std::string sanitizeCaseName(const std::string& why) {
    std::string name;
    for (char c : why) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name.empty() ? std::string("empty") : name;
}

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::to_string(info.index) + "_" + sanitizeCaseName(info.param.why);
}

} // namespace quavermint::test
