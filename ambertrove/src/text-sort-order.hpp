#pragma once
// The order in which the sort page's pairwise exchange sort leaves items whose keys are equal,
// computed without running that O(n^2) procedure.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambertrove {

// A set of list positions below a fixed size, with counting and selection by rank in
// O(log size) (a Fenwick tree).
class PositionSet {
public:
    explicit PositionSet(std::size_t size);
    void insert(std::size_t position);
    // position must be a member.
    void erase(std::size_t position);
    std::size_t size() const { return m_count; }
    // How many members are below position.
    std::size_t countBelow(std::size_t position) const;
    // The member with rank members below it; rank < size().
    std::size_t nth(std::size_t rank) const;

private:
    std::vector<std::uint32_t> m_tree;
    std::size_t m_top = 0;
    std::size_t m_count = 0;
};

// group: the original positions of the items of one key, ascending; smaller: the original
// positions of all items with smaller keys. Returns the group's positions in the order the
// exchange sort (for each i, for each later j, exchange when key(i) > key(j)) leaves them.
std::vector<std::size_t> exchangeGroupOrder(const std::vector<std::size_t>& group,
                                            const PositionSet& smaller);

} // namespace ambertrove
