// The check the VST3 wrapper asks before it reads its private data out of a saved state: the size
// field must fit the state, and the data must be the small tree the wrapper writes.
#include "app/vst/WrapperPrivateState.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using quavermint::vst3state::isPlainPrivateTree;
using quavermint::vst3state::kPrivateDataMarker;
using quavermint::vst3state::privateDataIsSound;

// What the wrapper writes: its tree, with the host's bypass switch.
std::string wrapperTree() {
    juce::ValueTree tree("JUCEPrivateData");
    tree.setProperty("Bypass", true, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream(out);
    // Built with an explicit length, because the tree contains zero bytes that would end a C
    // string early.
    return {static_cast<const char*>(out.getData()), out.getDataSize()};
}

// [plug-in state][8 zero bytes][tree][its size][marker], with `sizeField` in place of the tree's size.
std::string savedState(const std::string& tree, std::uint64_t sizeField) {
    std::string state = "<the plug-in's own state>" + std::string(8, '\0') + tree;
    // The eight bytes go in as they lie in memory, so the field has the machine's own byte order.
    state.append(reinterpret_cast<const char*>(&sizeField), 8);
    return state + std::string(kPrivateDataMarker);
}

// Takes ints so that values above 0x7F can be written plainly; in a list of char they would not
// compile where char is signed.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        out += static_cast<char>(value);
    }
    return out;
}

TEST(WrapperPrivateState, TheWrappersOwnTreeIsSound) {
    const std::string tree = wrapperTree();
    ASSERT_TRUE(isPlainPrivateTree(reinterpret_cast<const unsigned char*>(tree.data()), tree.size()));
    const std::string state = savedState(tree, tree.size());
    EXPECT_TRUE(privateDataIsSound(state.data(), state.size(), tree.size()));
    // A size of 0 is accepted although a tree is there. It relies on the state being long enough
    // for the framing, as the too-short case further down shows.
    EXPECT_TRUE(privateDataIsSound(state.data(), state.size(), 0)) << "no private data: nothing is read";
}

// The size is given relative to the tree, so the cases hold whatever length the wrapper's tree
// has.
struct SizeCase {
    const char* why;
    std::int64_t fromTreeSize; // the size field: the tree's size plus this
    bool sound;
};

class PrivateDataSize : public testing::TestWithParam<SizeCase> {};

TEST_P(PrivateDataSize, MustFrameTheTreeInsideTheState) {
    const SizeCase& c = GetParam();
    const std::string tree = wrapperTree();
    // Added as signed numbers and then cast, so a sum below zero becomes a huge unsigned size, as
    // a damaged field would hold.
    const auto field = static_cast<std::uint64_t>(static_cast<std::int64_t>(tree.size()) + c.fromTreeSize);
    const std::string state = savedState(tree, field);
    EXPECT_EQ(privateDataIsSound(state.data(), state.size(), field), c.sound) << c.why;
}

// The tree is found by counting back from the size field. One byte short, it starts at the U of
// JUCEPrivateData and still parses, since the type's name is not compared. One byte long, it
// starts with a zero byte, which reads as an empty type name and is refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, PrivateDataSize,
    testing::Values(SizeCase{"exact", 0, true},
                    SizeCase{"one short: a tree of another type, still inside its bytes", -1, true},
                    SizeCase{"one long: the tree starts in the zero bytes", 1, false},
                    SizeCase{"as long as the state", 1000, false},
                    SizeCase{"2^62 more", std::int64_t{1} << 62, false},
                    SizeCase{"wrapped around below zero", -1000000, false}));

TEST(WrapperPrivateState, SizesThatWrapAroundOrExceedTheStateAreRefused) {
    const std::string state = savedState(wrapperTree(), 0);
    // The last size is the smallest that cannot fit: the marker, the 8-byte size field and the 8
    // zero bytes take up their share, and this asks for one byte more than remains.
    for (const std::uint64_t size : {~std::uint64_t{0}, std::uint64_t{1} << 63, std::uint64_t{state.size()},
                                     std::uint64_t{state.size()} - kPrivateDataMarker.size() - 16 + 1}) {
        EXPECT_FALSE(privateDataIsSound(state.data(), state.size(), size)) << size;
    }
    // The marker alone leaves no room for the other 16 bytes, so even a size of 0 is refused here.
    const std::string tooShort(kPrivateDataMarker);
    EXPECT_FALSE(privateDataIsSound(tooShort.data(), tooShort.size(), 0)) << "shorter than the framing";
    EXPECT_FALSE(privateDataIsSound(nullptr, 0, 0));
}

// The tree is a std::string and not a C string because nearly all cases contain zero bytes.
struct TreeCase {
    const char* why;
    std::string tree;
    bool plain;
};

class PrivateTree : public testing::TestWithParam<TreeCase> {};

TEST_P(PrivateTree, IsReadOnlyWhenItIsPlainAndWithinItsBytes) {
    const TreeCase& c = GetParam();
    EXPECT_EQ(isPlainPrivateTree(reinterpret_cast<const unsigned char*>(c.tree.data()), c.tree.size()), c.plain)
        << c.why;
}

// A tree is its type with a closing zero, a property count, the properties and a child count. A
// count is a length byte and that many bytes, low first: 1, 3 is three, a lone 0 is zero, and
// 0x81, 1 is -1, the top bit being the sign. A property is a name with its zero, the value's
// length and the value, whose first byte marks its kind. So 'i', 0, 1, 5, 1, 7, 0, 0, 0 is an int
// i of 7: five bytes, marker 1 and four of data.
INSTANTIATE_TEST_SUITE_P(
    Trees, PrivateTree,
    testing::Values(
        TreeCase{"a type and nothing else", bytes({'a', 0, 0, 0}), true},
        TreeCase{"an int, a double, a string", bytes({'a', 0, 1, 3, 'i', 0, 1, 5, 1, 7, 0, 0, 0, 'd', 0, 1, 9, 4, 0, 0,
                                                        0, 0, 0, 0, 0xF0, 0x3F, 's', 0, 1, 3, 5, 'h', 'i', 0}),
                 true},
        TreeCase{"no type", bytes({0, 0, 0}), false},
        TreeCase{"a type without its end", bytes({'a', 'b'}), false},
        TreeCase{"a child", bytes({'a', 0, 0, 1, 1, 'b', 0, 0, 0}), false},
        TreeCase{"2^31 - 1 children", bytes({'a', 0, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F}), false},
        TreeCase{"a negative count of properties", bytes({'a', 0, 0x81, 1, 0}), false},
        TreeCase{"a count of five bytes", bytes({'a', 0, 5, 1, 0, 0, 0, 0, 0}), false},
        TreeCase{"an array", bytes({'a', 0, 1, 1, 'b', 0, 1, 2, 7, 4, 0xFF, 0xFF, 0xFF, 0x7F, 0}), false},
        TreeCase{"a string longer than the tree", bytes({'a', 0, 1, 1, 'b', 0, 4, 0xFF, 0xFF, 0xFF, 0x7F, 5, 0}), false},
        TreeCase{"an int of the wrong length", bytes({'a', 0, 1, 1, 'b', 0, 1, 3, 1, 0, 0, 0}), false},
        TreeCase{"an unknown marker", bytes({'a', 0, 1, 1, 'b', 0, 1, 1, 0x42, 0}), false},
        TreeCase{"a binary value", bytes({'a', 0, 1, 1, 'b', 0, 1, 1, 8, 0}), false},
        TreeCase{"a property without a name", bytes({'a', 0, 1, 1, 0, 1, 1, 2, 0}), false},
        TreeCase{"cut before the child count", bytes({'a', 0, 0}), false}));

} // namespace
