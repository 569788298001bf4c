#include "main-nav-filter.hpp"

#include "ascii.hpp"
#include "main-modules.hpp"

#include <QEvent>
#include <QKeyEvent>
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
constexpr int kNoMatch = 9;

class NavItem : public QTreeWidgetItem {
public:
    bool operator<(const QTreeWidgetItem& other) const override {
        return data(0, kRankRole).toInt() < other.data(0, kRankRole).toInt();
    }
};

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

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
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_box || event->type() != QEvent::KeyPress) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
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
            int best = kNoMatch;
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
            setRank(top, best);
            if (!query.empty() && best != kNoMatch && !top->isExpanded()) {
                // Opening a branch for the matches is not the user's own expanding.
                const QSignalBlocker quiet(m_tree);
                top->setExpanded(true);
            }
        }
        m_tree->sortItems(0, Qt::AscendingOrder);
        const std::vector<QTreeWidgetItem*> found = matches();
        highlight(query.empty() || found.empty() ? nullptr : found.front());
    }

    // The visible tools, top to bottom.
    std::vector<QTreeWidgetItem*> matches() const {
        std::vector<QTreeWidgetItem*> out;
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(i);
            if (top->isHidden()) {
                continue;
            }
            if (top->childCount() == 0) {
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

    void highlight(QTreeWidgetItem* item) {
        if (m_highlighted != nullptr) {
            m_highlighted->setData(0, Qt::BackgroundRole, QVariant());
            m_highlighted->setData(0, Qt::ForegroundRole, QVariant());
        }
        m_highlighted = item;
        if (item != nullptr) {
            const QPalette palette = m_tree->palette();
            item->setBackground(0, palette.brush(QPalette::Active, QPalette::Highlight));
            item->setForeground(0, palette.brush(QPalette::Active, QPalette::HighlightedText));
            m_tree->scrollToItem(item);
        }
    }

    void move(int step) {
        const std::vector<QTreeWidgetItem*> found = matches();
        if (found.empty()) {
            return;
        }
        const auto at = std::find(found.begin(), found.end(), m_highlighted);
        std::ptrdiff_t index = at == found.end() ? (step > 0 ? -1 : 0) : at - found.begin();
        index = std::clamp<std::ptrdiff_t>(index + step, 0,
                                           static_cast<std::ptrdiff_t>(found.size()) - 1);
        highlight(found[static_cast<std::size_t>(index)]);
    }

    void open() {
        QTreeWidgetItem* item = m_highlighted;
        if (item == nullptr) {
            const std::vector<QTreeWidgetItem*> found = matches();
            if (m_box->text().trimmed().isEmpty() || found.empty()) {
                return;
            }
            item = found.front();
        }
        m_tree->setCurrentItem(item);
        focusPage();
    }

    // Focus goes to the first widget of the shown page that takes it from the keyboard.
    void focusPage() {
        QWidget* page = m_currentPage ? m_currentPage() : nullptr;
        if (page != nullptr) {
            for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page;
                 w = w->nextInFocusChain()) {
                if (page->isAncestorOf(w) && w->isVisibleTo(page) && w->isEnabled() &&
                    (w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) {
                    w->setFocus(Qt::TabFocusReason);
                    return;
                }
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
};

} // namespace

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
    new NavFilter(tree, box, std::move(currentPage));
    return box;
}

} // namespace ambertrove
