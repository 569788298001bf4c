#include "text-sort-order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

using namespace ambertrove;

namespace {

// The exchange sort itself on (key, original position) pairs, comparing keys only.
std::vector<std::pair<int, std::size_t>> exchangeSort(const std::vector<int>& keys) {
    std::vector<std::pair<int, std::size_t>> items;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        items.emplace_back(keys[k], k);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            if (items[i].first > items[j].first) {
                std::swap(items[i], items[j]);
            }
        }
    }
    return items;
}

// Checks every group of equal keys against the exchange sort's own result.
void expectSameOrder(const std::vector<int>& keys) {
    const auto reference = exchangeSort(keys);
    std::size_t start = 0;
    while (start < reference.size()) {
        const int key = reference[start].first;
        std::size_t end = start;
        std::vector<std::size_t> expected;
        while (end < reference.size() && reference[end].first == key) {
            expected.push_back(reference[end++].second);
        }
        std::vector<std::size_t> group;
        PositionSet smaller(keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == key) {
                group.push_back(k);
            } else if (keys[k] < key) {
                smaller.insert(k);
            }
        }
        ASSERT_EQ(exchangeGroupOrder(group, smaller), expected)
            << "key " << key << " of a list of " << keys.size();
        start = end;
    }
}

} // namespace

TEST(PositionSet, CountsAndSelectsByRank) {
    PositionSet set(20);
    for (std::size_t p : {3u, 7u, 8u, 15u, 19u}) {
        set.insert(p);
    }
    EXPECT_EQ(set.size(), 5u);
    const std::vector<std::pair<std::size_t, std::size_t>> below{{0, 0}, {3, 0},  {4, 1}, {8, 2},
                                                                 {9, 3}, {19, 4}, {20, 5}};
    for (const auto& [position, count] : below) {
        EXPECT_EQ(set.countBelow(position), count) << position;
    }
    const std::vector<std::size_t> members{3, 7, 8, 15, 19};
    for (std::size_t rank = 0; rank < members.size(); ++rank) {
        EXPECT_EQ(set.nth(rank), members[rank]);
    }
}

TEST(ExchangeGroupOrder, HandPickedListsMatchTheExchangeSort) {
    const std::vector<std::vector<int>> lists{
        {},
        {1},
        {1, 1},
        {2, 1, 1, 0},       // the group jumps over the small item once
        {1, 1, 0, 0},       // both group items jump, the queue rotates
        {1, 0, 1, 0, 1, 0}, // interleaved with smaller keys
        {2, 2, 2, 1, 1, 0, 2, 0, 1, 0, 0},
        {0, 0, 0, 1, 1, 1}, // nothing smaller in front: no jumps
        {3, 1, 2, 1, 0, 1, 2, 3, 0, 1},
    };
    for (const auto& keys : lists) {
        expectSameOrder(keys);
    }
}

// A seeded table of random lists: few distinct keys so that groups are large and interleaved,
// from a handful of items to a few hundred so that long runs of jumps and rotations occur.
TEST(ExchangeGroupOrder, RandomListsMatchTheExchangeSort) {
    std::mt19937 random(20261215);
    struct Shape {
        std::size_t maxLength;
        int distinctKeys;
        int lists;
    };
    for (const Shape shape : {Shape{8, 2, 3000}, Shape{20, 3, 2000}, Shape{60, 5, 500},
                              Shape{300, 4, 60}, Shape{600, 12, 20}}) {
        for (int n = 0; n < shape.lists; ++n) {
            std::vector<int> keys(random() % (shape.maxLength + 1));
            for (int& key : keys) {
                key = static_cast<int>(random() % shape.distinctKeys);
            }
            expectSameOrder(keys);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}
