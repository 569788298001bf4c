#pragma once
#include "app.hpp"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ambertrove {

// The check boxes of the sort page.
struct SortOptions {
    bool InvertSort = false;
    bool StripWhitespace = false;
    bool IgnoreCase = false;
    bool RemoveDuplicates = false;
};

// The text without leading and trailing Unicode white space.
std::string_view stripWhitespace(std::string_view text);

// The items between separators: n separators give n + 1 items, empty ones included.
std::vector<std::string> splitItems(std::string_view text, char separator);

// The items without repeats, first occurrences in input order. With ignoreCase items compare
// lower-cased and the lower-cased form is the one kept.
std::vector<std::string> removeDuplicateStrings(std::vector<std::string> items, bool ignoreCase);

// Ascending byte-wise order; with ignoreCase by sortCaseInsensitive. A stop requested meanwhile
// may end it early with an exception of its own, which sortList catches.
void sortStrings(std::vector<std::string>& items, bool ignoreCase,
                 const std::stop_token& stop = {});

// Ascending by lower-cased key. Items whose keys are equal but whose texts differ end up in the
// order the page's pairwise exchange sort gives them (for each i, for each later j, exchange
// when key(i) > key(j)), computed in O(n log n) rather than by running that O(n^2) procedure.
void sortCaseInsensitive(std::vector<std::string>& items, const std::stop_token& stop = {});

// The items of the page's text in the order "Sort" leaves them; nothing when stop was requested
// meanwhile.
std::optional<std::vector<std::string>> sortedItems(std::string_view text, char inputSeparator,
                                                    const SortOptions& options,
                                                    const std::stop_token& stop = {});
// What "Sort" does to the page's text: the sorted items joined by the output separator. Soon after
// stop is requested it gives up and returns an empty text.
std::string sortList(std::string_view text, char inputSeparator, char outputSeparator,
                     const SortOptions& options, const std::stop_token& stop = {});

// The page of the list sorter.
QWidget* sortScreen(App& app, QMainWindow* window);

} // namespace ambertrove
