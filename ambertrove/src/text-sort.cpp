/*
 * Sorts the items of a text, joins them again, and builds the page around that. sortList calls
 * sortedItems, which splits, optionally strips and removes duplicates, sorts, and optionally
 * reverses, in that order. Both sorts order indices through orderByBytes and move the strings only
 * afterwards; the case-insensitive one first rearranges groups of equal keys with
 * exchangeGroupOrder. A stop during the ordering leaves orderByBytes as a SortStopped exception,
 * becomes an empty optional in sortedItems and an empty text in sortList.
 */
#include "text-sort.hpp"

#include "text-sort-order.hpp"
#include "text-utf8.hpp"

#include "gui-thread.hpp"
#include "large-text.hpp"
#include "widgets.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace ambertrove {
namespace {

// The Unicode White_Space characters beyond ASCII, as UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces{
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

// The range covers tab, line feed, vertical tab, form feed and carriage return.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte length of the white space character that text starts with (atEnd: ends with), or 0.
std::size_t spaceLength(std::string_view text, bool atEnd) {
    // front() and back() need a non-empty text; the 0 also ends the loops in stripWhitespace once
    // everything is stripped.
    if (text.empty()) {
        return 0;
    }
    if (isAsciiSpace(atEnd ? text.back() : text.front())) {
        return 1;
    }
    const auto matches = [&](std::string_view space) {
        return atEnd ? text.ends_with(space) : text.starts_with(space);
    };
    for (const std::string_view space : kWideSpaces) {
        if (matches(space)) {
            return space.size();
        }
    }
    return 0;
}

// Marks a free slot in the table of removeDuplicateStrings; no item index reaches this value.
constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

// The first eight bytes big-endian, zero-padded: most comparisons of a sort end here.
std::uint64_t headOf(std::string_view text) {
    std::uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        // The cast keeps bytes from 0x80 up positive, so they rank after ASCII as they do in
        // std::string::compare. "ab" gives 0x6162000000000000. Because of the padding, "a" and "a"
        // followed by a zero byte share a head, and the full comparison has to settle them.
        head = (head << 8) | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
    }
    return head;
}

// Thrown out of a sort when a stop is requested; sortList turns it into its empty result.
struct SortStopped {};

// Asks stop every so many comparisons: a lookup per comparison would slow every sort.
class StopCheck {
public:
    explicit StopCheck(const std::stop_token& stop) : m_stop(stop) {}
    void operator()() {
        // The first look at the token comes on call 65536, so a short sort finishes without one;
        // sortedItems asks again itself.
        if ((++m_count & kEvery) == 0 && m_stop.stop_requested()) {
            throw SortStopped{};
        }
    }

private:
    static constexpr std::size_t kEvery = 0xFFFF; // a mask: every 65536 calls
    // Only a reference, so the token must outlive the check; orderByBytes keeps the check within
    // its own call.
    const std::stop_token& m_stop;
    std::size_t m_count = 0;
};

// Indices of the texts in byte-wise order, equal texts in input order.
std::vector<std::size_t> orderByBytes(const std::vector<std::string>& texts,
                                      const std::stop_token& stop) {
    StopCheck check(stop);
    struct Entry {
        std::uint64_t head;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        entries.push_back({headOf(texts[k]), k});
    }
    // std::sort may copy its comparator, so check is captured by reference to keep a single count.
    // An exception disturbs only entries, since texts is const.
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        check();
        if (a.head != b.head) {
            return a.head < b.head;
        }
        // The index breaks ties, which gives input order although std::sort is not stable.
        // exchangeGroupOrder relies on this for its ascending positions.
        const int c = texts[a.index].compare(texts[b.index]);
        return c < 0 || (c == 0 && a.index < b.index);
    });
    std::vector<std::size_t> order;
    order.reserve(entries.size());
    for (const Entry& e : entries) {
        order.push_back(e.index);
    }
    return order;
}

} // namespace

std::string_view stripWhitespace(std::string_view text) {
    while (const std::size_t n = spaceLength(text, false)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = spaceLength(text, true)) {
        text.remove_suffix(n);
    }
    return text;
}

std::vector<std::string> splitItems(std::string_view text, char separator) {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // What follows the last separator is an item even when empty, so empty text gives one
        // empty item and the result always has at least one.
        if (end == std::string_view::npos) {
            items.emplace_back(text.substr(start));
            return items;
        }
        items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string> removeDuplicateStrings(std::vector<std::string> items, bool ignoreCase) {
    if (ignoreCase) {
        for (std::string& item : items) {
            item = lowerText(item);
        }
    }
    // Decide first, move afterwards. An open-addressing table of (hash, index) keeps most
    // probes away from the strings themselves.
    std::vector<char> keep(items.size());
    {
        // At least 2n + 1 slots, rounded up to a power of two so that & mask can wrap the index: 3
        // items get 8 slots, 4 get 16. Some slot is always free, which ends every probe below.
        const std::size_t mask = std::bit_ceil(2 * items.size() + 1) - 1;
        std::vector<std::pair<std::size_t, std::size_t>> table(mask + 1, {0, kNoItem});
        const std::hash<std::string_view> hasher;
        for (std::size_t k = 0; k < items.size(); ++k) {
            const std::size_t hash = hasher(items[k]);
            std::size_t slot = hash & mask;
            bool repeat = false;
            while (table[slot].second != kNoItem) {
                if (table[slot].first == hash && items[table[slot].second] == items[k]) {
                    repeat = true;
                    break;
                }
                slot = (slot + 1) & mask;
            }
            if (!repeat) {
                table[slot] = {hash, k};
            }
            keep[k] = !repeat;
        }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (keep[k]) {
            // Moving a string onto itself would leave its contents unspecified, so items already
            // in place are skipped.
            if (kept != k) {
                items[kept] = std::move(items[k]);
            }
            ++kept;
        }
    }
    items.resize(kept);
    return items;
}

void sortStrings(std::vector<std::string>& items, bool ignoreCase, const std::stop_token& stop) {
    if (ignoreCase) {
        sortCaseInsensitive(items, stop);
        return;
    }
    // Equal keys are equal texts here, so any correct sort gives the exchange sort's result.
    const std::vector<std::size_t> order = orderByBytes(items, stop);
    // Each index occurs once in order, so each string is moved exactly once. A stop throws before
    // this point and leaves items as they were.
    std::vector<std::string> sorted;
    sorted.reserve(items.size());
    for (const std::size_t k : order) {
        sorted.push_back(std::move(items[k]));
    }
    items = std::move(sorted);
}

// Sorts by lower-cased keys, then replays the exchange sort only where its effect shows. For "b",
// "B", "a" the order starts as 2, 0, 1; the group {0, 1} with the smaller position {2} comes back
// as 1, 0, which gives "a", "B", "b".
void sortCaseInsensitive(std::vector<std::string>& items, const std::stop_token& stop) {
    const std::size_t n = items.size();
    std::vector<std::string> keys;
    keys.reserve(n);
    for (const std::string& item : items) {
        keys.push_back(lowerText(item));
    }
    std::vector<std::size_t> order = orderByBytes(keys, stop);

    // Only groups of equal keys with differing texts need the exchange sort's own order; the
    // positions of all smaller keys are collected from the first such group on.
    std::optional<PositionSet> smaller;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start + 1;
        bool mixed = false;
        while (end < n && keys[order[end]] == keys[order[start]]) {
            mixed = mixed || items[order[end]] != items[order[start]];
            ++end;
        }
        // With start at 0 no key is smaller, so the exchange sort would keep the group's input
        // order, which order already has. In a group of identical texts the order cannot be seen.
        if (mixed && start > 0) {
            if (!smaller) {
                smaller.emplace(n);
                for (std::size_t k = 0; k < start; ++k) {
                    smaller->insert(order[k]);
                }
            }
            const std::vector<std::size_t> group(order.begin() + start, order.begin() + end);
            const std::vector<std::size_t> placed = exchangeGroupOrder(group, *smaller);
            std::copy(placed.begin(), placed.end(), order.begin() + start);
        }
        // Added only after the group is placed, since exchangeGroupOrder needs strictly smaller
        // keys in the set. Groups that needed no replay are added too, or later counts would be
        // short.
        if (smaller) {
            for (std::size_t k = start; k < end; ++k) {
                smaller->insert(order[k]);
            }
        }
        start = end;
    }

    std::vector<std::string> sorted;
    sorted.reserve(n);
    for (const std::size_t k : order) {
        sorted.push_back(std::move(items[k]));
    }
    items = std::move(sorted);
}

std::optional<std::vector<std::string>> sortedItems(std::string_view text, char inputSeparator,
                                                    const SortOptions& options,
                                                    const std::stop_token& stop) {
    std::vector<std::string> items = splitItems(text, inputSeparator);
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    // Stripping before removing duplicates lets " a" and "a" count as the same item.
    if (options.StripWhitespace) {
        for (std::string& item : items) {
            const std::string_view stripped = stripWhitespace(item);
            // stripped points into item, so a separate string is built before item is overwritten.
            // Stripping only shortens, so equal sizes mean no change.
            if (stripped.size() != item.size()) {
                item = std::string(stripped);
            }
        }
    }
    if (options.RemoveDuplicates) {
        items = removeDuplicateStrings(std::move(items), options.IgnoreCase);
    }
    try {
        sortStrings(items, options.IgnoreCase, stop);
    } catch (const SortStopped&) {
        return std::nullopt;
    }
    // Catches a stop during a sort too short for StopCheck to ask, or one that came after its last
    // look.
    if (stop.stop_requested()) {
        return std::nullopt;
    }
    // Reversing the finished list also reverses items with equal keys: "a", "B", "b" becomes "b",
    // "B", "a".
    if (options.InvertSort) {
        std::reverse(items.begin(), items.end());
    }
    return items;
}

std::string sortList(std::string_view text, char inputSeparator, char outputSeparator,
                     const SortOptions& options, const std::stop_token& stop) {
    auto sorted = sortedItems(text, inputSeparator, options, stop);
    // An empty text can also be a genuine result; a caller who must tell the two apart needs
    // sortedItems.
    if (!sorted) {
        return {};
    }
    const std::vector<std::string>& items = *sorted;
    std::size_t size = items.size();
    for (const std::string& item : items) {
        size += item.size();
    }
    std::string out;
    out.reserve(size);
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k > 0) {
            out += outputSeparator;
        }
        out += items[k];
    }
    return out;
}

namespace {

// The position in this array is also the button id in separatorRow, and "New Line" has to stay
// first to match the defaults in sortScreen.
constexpr std::array<std::pair<const char*, char>, 5> kSeparatorChoices{
    {{"New Line", '\n'}, {"Comma", ','}, {"Semicolon", ';'}, {"Space", ' '}, {"Tab", '\t'}}};

// A caption and a radio group of the separator choices, "New Line" selected; onChange gets the
// chosen separator whenever the selection changes.
QWidget* separatorRow(const QString& caption, std::function<void(char)> onChange) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label(caption));
    auto* group = new QButtonGroup(row);
    for (std::size_t k = 0; k < kSeparatorChoices.size(); ++k) {
        auto* radio = new QRadioButton(kSeparatorChoices[k].first);
        group->addButton(radio, static_cast<int>(k));
        layout->addWidget(radio);
    }
    // Checked before the connection is made, so onChange does not run for the initial choice and
    // the caller's own default has to be '\n'.
    group->button(0)->setChecked(true);
    QObject::connect(group, &QButtonGroup::idToggled, row,
                     [onChange = std::move(onChange)](int id, bool checked) {
                         // A change emits once for the button switched off and once for the one
                         // switched on; only the latter carries the new choice.
                         if (checked && id >= 0 &&
                             id < static_cast<int>(kSeparatorChoices.size())) {
                             onChange(kSeparatorChoices[id].second);
                         }
                     });
    layout->addStretch(1);
    return row;
}

} // namespace

QWidget* sortScreen(App&, QMainWindow*) {
    auto* entry = multiLineEntry("Enter text to sort");
    keepTabAsData(entry);
    setMinimumRows(entry, 20);

    struct Separators {
        char Input = '\n';
        char Output = '\n';
    };
    // Shared ownership keeps the choices alive for the row callbacks and the click handler after
    // this function returns.
    auto separators = std::make_shared<Separators>();
    QWidget* inputRow =
        separatorRow("Input Separator", [separators](char c) { separators->Input = c; });
    QWidget* outputRow =
        separatorRow("Output Separator", [separators](char c) { separators->Output = c; });

    auto* invert = new QCheckBox("Invert Sort");
    auto* strip = new QCheckBox("Strip Whitespace");
    auto* ignoreCase = new QCheckBox("Ignore Case");
    auto* dedupe = new QCheckBox("Remove Duplicates");
    auto* sortButton = new QPushButton("  Sort  ");
    QWidget* actionRow = hbox({sortButton, label("\t"), invert, strip, ignoreCase, dedupe});
    static_cast<QHBoxLayout*>(actionRow->layout())->addStretch(1);

    QWidget* page =
        border(nullptr, vbox({inputRow, outputRow, actionRow}), nullptr, nullptr, entry);

    // Large lists take a while: the sort runs in the background while the button is disabled
    // and the text is read-only, so nothing typed in the meantime is overwritten by the result.
    QObject::connect(sortButton, &QPushButton::clicked, page, [=] {
        const SortOptions options{invert->isChecked(), strip->isChecked(), ignoreCase->isChecked(),
                                  dedupe->isChecked()};
        std::string text = entryText(entry).toStdString();
        startWork({sortButton});
        entry->setReadOnly(true);
        // A copy made at the click, so a separator changed during the sort takes effect only with
        // the next one.
        const Separators chosen = *separators;
        runInBackground(
            page,
            [=, text = std::move(text)] {
                // Only the program's quit stops a sort; its result is then dropped.
                return QString::fromStdString(
                    sortList(text, chosen.Input, chosen.Output, options, backgroundStopToken()));
            },
            [=](const QString& sorted) {
                // A long list is laid out on the pool too; the entry stays read-only meanwhile.
                entry->setReadOnly(false);
                setEntryText(entry, sorted);
                finishWork({sortButton});
            });
    });
    return page;
}

} // namespace ambertrove
