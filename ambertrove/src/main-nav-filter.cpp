/*
 * Narrows the navigation tree while the user types. A text change runs apply(), which ranks the
 * nodes with navMatchRank, hides those without a match, gives a category the best rank found in
 * it, sorts the tree and highlights the first match. Ranks and original places are stored in data
 * roles on the items, and m_highlighted is the match that Up, Down and Enter act on. The keys
 * arrive through an event filter, so focus stays in the box until Enter or Escape hands it on. The
 * tree must be filled before navFilterBox is called, because original places are recorded then.
 */
#include "main-nav-filter.hpp"

#include "ascii.hpp"
#include "main-modules.hpp"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <cctype>
#include <string>

namespace ambertrove {
namespace {

constexpr int kIdRole = Qt::UserRole;        // the module ID, set by the tree's builder
constexpr int kOrderRole = Qt::UserRole + 1; // place among its siblings as built
constexpr int kRankRole = Qt::UserRole + 2;  // what the tree sorts by
constexpr int kSelfRole = Qt::UserRole + 3;  // a category whose own title or intro matches
// Larger than the worst real rank, 5, so std::min prefers a true match and unmatched nodes sort
// last.
constexpr int kNoMatch = 9;

// Compares the stored ranks as integers, where the stock comparison would go by the displayed
// text.
class NavItem : public QTreeWidgetItem {
public:
    bool operator<(const QTreeWidgetItem& other) const override {
        return data(0, kRankRole).toInt() < other.data(0, kRankRole).toInt();
    }
};

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Tries further occurrences after the first. In "password word" the query word is first found
// after an s, which fails, then after the blank, which counts. The query must not be empty;
// navMatchRank returns before that.
bool aWordStartsWith(const std::string& text, const std::string& query) {
    for (std::size_t at = text.find(query); at != std::string::npos;
         at = text.find(query, at + 1)) {
        if (at == 0 || !isWordChar(text[at - 1])) {
            return true;
        }
    }
    return false;
}

const Module* moduleOf(const QTreeWidgetItem* item) {
    return modules().module(item->data(0, kIdRole).toString().toStdString());
}

// Drives the tree from the box: ranks, hides and sorts the nodes, and keeps one match
// highlighted for Enter.
class NavFilter : public QObject {
public:
    NavFilter(QTreeWidget* tree, QLineEdit* box, std::function<QWidget*()> currentPage)
        : QObject(box), m_tree(tree), m_box(box), m_currentPage(std::move(currentPage)) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = tree->topLevelItem(i);
            setOrder(top, i);
            for (int j = 0; j < top->childCount(); ++j) {
                setOrder(top->child(j), j);
            }
        }
        connect(box, &QLineEdit::textChanged, this, [this](const QString& text) { apply(text); });
        box->installEventFilter(this);
        // Said in the tree's own space when nothing is left in it.
        m_noMatch = new QLabel("No tool matches", tree->viewport());
        m_noMatch->setObjectName("noToolMatches");
        m_noMatch->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_noMatch->setWordWrap(true);
        m_noMatch->hide();
        tree->viewport()->installEventFilter(this);
        m_palette = tree->palette();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The label is in no layout, so it has to be placed again when the viewport changes size.
        // Returning false lets the viewport handle the resize as well.
        if (watched == m_tree->viewport() && event->type() == QEvent::Resize) {
            placeNoMatch();
            return false;
        }
        if (watched != m_box || event->type() != QEvent::KeyPress) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        // Combinations such as Ctrl+Down go on to the box. The keypad modifier is let by because
        // Qt sets it on the keypad's own Enter.
        if (key->modifiers() & ~(Qt::KeypadModifier)) {
            return false;
        }
        switch (key->key()) {
        case Qt::Key_Down:
            move(+1);
            return true;
        case Qt::Key_Up:
            move(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            open();
            return true;
        case Qt::Key_Escape:
            // clear() runs apply() at once through textChanged, so the full tree is back before
            // the focus moves.
            m_box->clear();
            focusPage();
            return true;
        default:
            return false;
        }
    }

private:
    static void setOrder(QTreeWidgetItem* item, int order) {
        item->setData(0, kOrderRole, order);
        item->setData(0, kRankRole, order);
    }
    static void setRank(QTreeWidgetItem* item, int rank) {
        // Rank first, original place second: rank 2 at place 3 gives 2003, which sorts after 1007
        // and before 2004. An empty query ranks tools 0, which restores the built order. The
        // scheme holds for fewer than 1000 siblings.
        item->setData(0, kRankRole, rank * 1000 + item->data(0, kOrderRole).toInt());
        item->setHidden(rank == kNoMatch);
    }

    void apply(const QString& text) {
        const std::string query = text.trimmed().toStdString();
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(i);
            const Module* group = moduleOf(top);
            if (group == nullptr) {
                continue;
            }
            if (top->childCount() == 0) {
                setRank(top, navMatchRank(query, group->Title, group->Intro).value_or(kNoMatch));
                continue;
            }
            // A category named by the query is itself a match, above its tools.
            const int own =
                query.empty() ? kNoMatch
                              : navMatchRank(query, group->Title, group->Intro).value_or(kNoMatch);
            // False for an empty query, so Up and Down then stop at tools and not at categories
            // that have children.
            top->setData(0, kSelfRole, own != kNoMatch);
            int best = own;
            for (int j = 0; j < top->childCount(); ++j) {
                QTreeWidgetItem* child = top->child(j);
                const Module* tool = moduleOf(child);
                const int rank = tool == nullptr ? kNoMatch
                                                 : navMatchRank(query, tool->Title, tool->Intro,
                                                                group->Title, group->Intro)
                                                       .value_or(kNoMatch);
                setRank(child, rank);
                best = std::min(best, rank);
            }
            // A category stays visible while it or one of its tools matches, and sorts by the
            // better of the two.
            setRank(top, best);
            if (!query.empty() && best != kNoMatch && !top->isExpanded()) {
                // Opening a branch for the matches is not the user's own expanding.
                const QSignalBlocker quiet(m_tree);
                top->setExpanded(true);
            }
        }
        // Sorting has to come before matches(), which reads the nodes from top to bottom; its
        // front is then the best match.
        m_tree->sortItems(0, Qt::AscendingOrder);
        const std::vector<QTreeWidgetItem*> found = matches();
        m_filtering = !query.empty();
        highlight(query.empty() || found.empty() ? nullptr : found.front());
        m_noMatch->setVisible(!query.empty() && found.empty());
        placeNoMatch();
    }

    void placeNoMatch() {
        const QRect room = m_tree->viewport()->rect().adjusted(4, 8, -4, 0);
        m_noMatch->setGeometry(room.x(), room.y(), room.width(),
                               m_noMatch->heightForWidth(room.width()));
    }

    // The visible tools, top to bottom.
    std::vector<QTreeWidgetItem*> matches() const {
        std::vector<QTreeWidgetItem*> out;
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(i);
            if (top->isHidden()) {
                continue;
            }
            if (top->childCount() == 0 || top->data(0, kSelfRole).toBool()) {
                out.push_back(top);
            }
            for (int j = 0; j < top->childCount(); ++j) {
                if (!top->child(j)->isHidden()) {
                    out.push_back(top->child(j));
                }
            }
        }
        return out;
    }

    // Only the match Enter opens is highlighted: while a filter is typed, the current page's
    // row is drawn plain unless it is that match.
    void highlight(QTreeWidgetItem* item) {
        // The old colours go first, so highlighting the same item again works. Empty QVariants
        // return the row to the view's defaults.
        if (m_highlighted != nullptr) {
            m_highlighted->setData(0, Qt::BackgroundRole, QVariant());
            m_highlighted->setData(0, Qt::ForegroundRole, QVariant());
        }
        m_highlighted = item;
        // Starts from the saved palette, as the tree's current one may already be altered by an
        // earlier call.
        QPalette palette = m_palette;
        if (m_filtering && (item == nullptr || !item->isSelected())) {
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                palette.setBrush(group, QPalette::Highlight,
                                 m_palette.brush(group, QPalette::Base));
                palette.setBrush(group, QPalette::HighlightedText,
                                 m_palette.brush(group, QPalette::Text));
            }
        }
        m_tree->setPalette(palette);
        if (item != nullptr) {
            item->setBackground(0, m_palette.brush(QPalette::Active, QPalette::Highlight));
            item->setForeground(0, m_palette.brush(QPalette::Active, QPalette::HighlightedText));
            m_tree->scrollToItem(item);
        }
    }

    void move(int step) {
        const std::vector<QTreeWidgetItem*> found = matches();
        if (found.empty()) {
            return;
        }
        const auto at = std::find(found.begin(), found.end(), m_highlighted);
        // Without a highlight both directions land on the first match: Down goes from -1 to 0, Up
        // from 0 to -1, which the clamp raises to 0. At either end the clamp stops the move
        // instead of wrapping round.
        std::ptrdiff_t index = at == found.end() ? (step > 0 ? -1 : 0) : at - found.begin();
        index = std::clamp<std::ptrdiff_t>(index + step, 0,
                                           static_cast<std::ptrdiff_t>(found.size()) - 1);
        highlight(found[static_cast<std::size_t>(index)]);
    }

    void open() {
        QTreeWidgetItem* item = m_highlighted;
        if (item == nullptr) {
            // With a blank box Enter acts only on a row that Up or Down has highlighted; otherwise
            // it does nothing and the focus stays.
            const std::vector<QTreeWidgetItem*> found = matches();
            if (m_box->text().trimmed().isEmpty() || found.empty()) {
                return;
            }
            item = found.front();
        }
        // Selecting comes first because focusPage() asks m_currentPage anew and has to get the
        // page of this tool.
        m_tree->setCurrentItem(item);
        highlight(item); // now also the current page's row
        focusPage();
    }

    // Focus goes to the first widget of the shown page that takes it from the keyboard.
    void focusPage() {
        QWidget* page = m_currentPage ? m_currentPage() : nullptr;
        if (page != nullptr) {
            for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page;
                 w = w->nextInFocusChain()) {
                // isVisibleTo(page) does not depend on the page itself being on screen yet. A
                // widget with a focus proxy is passed over, since setFocus would go to another
                // widget.
                if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() &&
                    (w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) {
                    w->setFocus(Qt::TabFocusReason);
                    return;
                }
                // The focus chain is circular and runs through the whole window, so the walk ends
                // once it leaves the page; the tree then takes the focus.
                if (!page->isAncestorOf(w)) {
                    break;
                }
            }
        }
        m_tree->setFocus(Qt::OtherFocusReason);
    }

    QTreeWidget* m_tree;
    QLineEdit* m_box;
    std::function<QWidget*()> m_currentPage;
    QTreeWidgetItem* m_highlighted = nullptr; // items live as long as the tree
    QLabel* m_noMatch = nullptr;
    QPalette m_palette; // the tree's own, restored when the filter is cleared
    bool m_filtering = false;
};

} // namespace

// The tests run from best to worst and the first hit decides. The query word ranks 3 for Password,
// dedupe ranks 4 for Sort List through its introduction, and crypto ranks 5 for UUID through its
// group. Categories are ranked without a group: the empty default texts cannot contain a non-empty
// query.
std::optional<int> navMatchRank(std::string_view query, std::string_view title,
                                std::string_view intro, std::string_view groupTitle,
                                std::string_view groupIntro) {
    const std::string q = asciiLower(asciiTrim(query));
    if (q.empty()) {
        return 0;
    }
    const std::string t = asciiLower(title);
    if (t == q) {
        return 0;
    }
    if (t.starts_with(q)) {
        return 1;
    }
    if (aWordStartsWith(t, q)) {
        return 2;
    }
    if (t.find(q) != std::string::npos) {
        return 3;
    }
    if (asciiLower(intro).find(q) != std::string::npos) {
        return 4;
    }
    if (asciiLower(groupTitle).find(q) != std::string::npos ||
        asciiLower(groupIntro).find(q) != std::string::npos) {
        return 5;
    }
    return std::nullopt;
}

// The tree's builder has to create its nodes here, as a plain QTreeWidgetItem would not sort by
// rank.
QTreeWidgetItem* newNavItem() { return new NavItem; }

QLineEdit* navFilterBox(QTreeWidget* tree, std::function<QWidget*()> currentPage) {
    auto* box = new QLineEdit;
    box->setObjectName("navigationFilter");
    box->setPlaceholderText("Find a tool (Ctrl+K)");
    // The clear button shows only while there is text, and making its icon is a noticeable
    // part of the start-up time: it is turned on with the first text instead.
    QObject::connect(box, &QLineEdit::textChanged, box, [box](const QString& text) {
        if (!text.isEmpty() && !box->isClearButtonEnabled()) {
            box->setClearButtonEnabled(true);
        }
    });
    // Needs no owner here, as the filter makes itself a child of the box and is destroyed with it.
    new NavFilter(tree, box, std::move(currentPage));
    return box;
}

} // namespace ambertrove
