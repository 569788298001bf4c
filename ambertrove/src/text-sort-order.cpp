#include "text-sort-order.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

// How the exchange sort treats one group of equal keys.
//
// Pass i carries a candidate from position i to the end of the list and exchanges it with every
// item whose key is strictly smaller. Seen from the group's key k, call items with smaller keys
// small and items with larger keys big. Working through the three cases of what stands at
// position i shows:
//  - Each pass puts a small item at i, leaves a larger one on the first small position of the
//    unsorted rest, and every other small position still holds some small item. So while pass i
//    runs, the small items stand exactly on the original small positions from the i-th on,
//    whatever their keys.
//  - The only group item that moves in pass i is the one on the lowest position, and only when
//    that lies before the i-th small position: it then lands on that small position. Big items
//    never change whether this happens.
//  - Once no small item is left, each pass picks the first group item of the rest, so the group
//    keeps the order it has at that point.
// Replaying "the lowest group item jumps to the i-th small position when that lies further on"
// for every pass i gives the order. After the first jump every later pass jumps, because the
// last jumper stands on an earlier small position than the next one. Items that have jumped form
// a queue on consecutive small positions, and between two jumps of items still on their original
// positions the queue only rotates, so the queue's final order follows from a short record.

namespace ambertrove {

PositionSet::PositionSet(std::size_t size)
    : m_tree(size + 1, 0), m_top(size == 0 ? 0 : std::bit_floor(size)) {}

void PositionSet::insert(std::size_t position) {
    for (std::size_t k = position + 1; k < m_tree.size(); k += k & (~k + 1)) {
        ++m_tree[k];
    }
    ++m_count;
}

void PositionSet::erase(std::size_t position) {
    for (std::size_t k = position + 1; k < m_tree.size(); k += k & (~k + 1)) {
        --m_tree[k];
    }
    --m_count;
}

std::size_t PositionSet::countBelow(std::size_t position) const {
    std::size_t count = 0;
    for (std::size_t k = std::min(position, m_tree.size() - 1); k > 0; k -= k & (~k + 1)) {
        count += m_tree[k];
    }
    return count;
}

std::size_t PositionSet::nth(std::size_t rank) const {
    // Descend to the largest prefix holding at most rank members; the next position is it.
    std::size_t pos = 0;
    for (std::size_t step = m_top; step > 0; step >>= 1) {
        if (pos + step < m_tree.size() && m_tree[pos + step] <= rank) {
            pos += step;
            rank -= m_tree[pos];
        }
    }
    return pos;
}

std::vector<std::size_t> exchangeGroupOrder(const std::vector<std::size_t>& group,
                                            const PositionSet& smaller) {
    const std::size_t m = group.size();
    const std::size_t passes = smaller.size();
    if (m == 0) {
        return {};
    }
    // The j-th small position lies after group[a] exactly when j >= below[a].
    std::vector<std::size_t> below(m);
    for (std::size_t a = 0; a < m; ++a) {
        below[a] = smaller.countBelow(group[a]);
    }

    // Replay the passes. At pass i the queue of jumped items stands on the small positions
    // i - jumped .. i - 1 and group[next..] have not moved yet. Record what happens to the queue:
    // each jump of an unmoved item appends it, and the run of queue jumps that follows rotates
    // the queue left by rotation[t].
    std::vector<std::size_t> appended;
    std::vector<std::size_t> rotation;
    std::size_t jumped = 0;
    std::size_t next = 0;
    std::size_t i = below[0]; // the first pass whose small position lies after group[0]
    while (i < passes) {
        if (next < m && (jumped == 0 || below[next] <= i - jumped)) {
            appended.push_back(group[next]);
            rotation.push_back(0);
            ++next;
            ++jumped;
            ++i;
        } else {
            // The queue's front jumps until group[next] is the lowest group item again.
            const std::size_t end = next < m ? std::min(passes, below[next] + jumped) : passes;
            rotation.back() = (rotation.back() + (end - i)) % jumped;
            i = end;
        }
    }

    // Undo the record from the end to find each queued item's final place: the queue is a
    // cycle with a head, a rotation moves the head on, and an append inserts just before it.
    std::vector<std::size_t> queued(jumped);
    PositionSet present(jumped);
    for (std::size_t q = 0; q < jumped; ++q) {
        present.insert(q);
    }
    std::size_t head = 0; // rank of the head among the places still present
    for (std::size_t t = jumped; t-- > 0;) {
        const std::size_t count = t + 1;
        head = (head + count - rotation[t] % count) % count;
        const std::size_t rank = (head + count - 1) % count;
        const std::size_t place = present.nth(rank);
        queued[place] = appended[t];
        present.erase(place);
        if (rank < head) {
            --head;
        }
    }

    // Final order: the queue, standing on the last small positions, merged with the unmoved
    // items by position.
    std::vector<std::size_t> placed;
    placed.reserve(m);
    std::size_t q = 0;
    while (q < jumped || next < m) {
        if (next >= m || (q < jumped && passes - jumped + q < below[next])) {
            placed.push_back(queued[q++]);
        } else {
            placed.push_back(group[next++]);
        }
    }
    return placed;
}

} // namespace ambertrove
