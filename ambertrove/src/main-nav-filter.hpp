#pragma once
// Finding a tool by typing: a filter box above the navigation tree that narrows it to the tools
// whose title, introduction or group matches, best matches first.
#include <functional>
#include <optional>
#include <string_view>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ambertrove {

// How well a typed query matches a tool, lower is better: 0 the title is the query, 1 the title
// starts with it, 2 a word of the title starts with it, 3 the title holds it, 4 the introduction
// holds it, 5 the group's title or introduction holds it. Case is ignored; an empty query (or
// one of blanks) matches everything with 0. No value: no match.
std::optional<int> navMatchRank(std::string_view query, std::string_view title,
                                std::string_view intro, std::string_view groupTitle = {},
                                std::string_view groupIntro = {});

// The tree's node for a module; keeps the order it was created in and sorts by the filter's
// rank while a filter is typed.
QTreeWidgetItem* newNavItem();

// The filter box for tree (built by getMenu). Typing narrows the tree; Down and Up move the
// highlighted match; Enter selects it in the tree (which opens it) and hands focus to the page
// returned by currentPage; Escape clears the box and hands focus to that page too.
QLineEdit* navFilterBox(QTreeWidget* tree, std::function<QWidget*()> currentPage);

} // namespace ambertrove
