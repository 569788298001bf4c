/*
 * Compares the list sort with a plain exchange sort and drives the page that offers it. The
 * expected order of equal keys is whatever the exchange sort leaves, which is neither input order
 * nor its reverse, so the reference is written out here and run on random lists under all sixteen
 * option sets. A table of fixed cases covers separators, Unicode and empty input. The page tests
 * wait for a worker's result after each press, and the last test covers stopping by token.
 */
#include "text-sort.hpp"

#include "support/test-support.hpp"
#include "text-utf8.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

using namespace ambertrove;
using testing_support::findByText;

namespace {

// The sort as the page describes it: every pair of positions, exchanged when the key in front
// is greater. Keys are computed once and travel with their items.
void exchangeSort(std::vector<std::string>& items, bool ignoreCase) {
    // The keys sit in a second list at the same positions as their items, so each exchange below
    // has to move both or the pairs come apart.
    std::vector<std::string> keys;
    for (const std::string& item : items) {
        keys.push_back(ignoreCase ? lowerText(item) : item);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            // Equal keys are never exchanged with each other, yet they can change places by
            // jumping over a smaller one. Ignoring case, c B b a becomes B c b a, then a c b B,
            // then a b c B and at last a b B c, so b ends up ahead of B although it came later.
            if (keys[i] > keys[j]) {
                std::swap(items[i], items[j]);
                std::swap(keys[i], keys[j]);
            }
        }
    }
}

// The whole Sort action written out step by step, with exchangeSort for the sort.
std::string referenceSortList(const std::string& text, char in, char out,
                              const SortOptions& options) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The loop goes one step past the last character to close the final item. An empty text
    // therefore gives one empty item, and a trailing separator gives an empty item at the end.
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k == text.size() || text[k] == in) {
            items.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    }
    // Stripping comes before the search for duplicates, so " a" and "a" count as the same item.
    if (options.StripWhitespace) {
        for (std::string& item : items) {
            item = std::string(stripWhitespace(item));
        }
    }
    if (options.RemoveDuplicates) {
        std::vector<std::string> unique;
        for (std::string item : items) {
            if (options.IgnoreCase) {
                // The lower-case form replaces the item itself and not just its key: "Apple" and
                // "apple" leave "apple", and a lone "B" comes out as "b".
                item = lowerText(item);
            }
            if (std::find(unique.begin(), unique.end(), item) == unique.end()) {
                unique.push_back(item);
            }
        }
        items = unique;
    }
    exchangeSort(items, options.IgnoreCase);
    if (options.InvertSort) {
        // The finished order is turned round as a whole, which also reverses equal keys: a b B c
        // becomes c B b a. Sorting with the opposite comparison could leave b and B the other way.
        std::reverse(items.begin(), items.end());
    }
    std::string joined;
    for (std::size_t k = 0; k < items.size(); ++k) {
        joined += (k > 0 ? std::string(1, out) : "") + items[k];
    }
    return joined;
}

// Members not named keep their defaults. Designated initialisers have to follow the order in which
// SortOptions declares its members.
constexpr SortOptions plain{};
constexpr SortOptions ignoreCase{.IgnoreCase = true};
constexpr SortOptions dedupe{.RemoveDuplicates = true};
constexpr SortOptions ignoreCaseDedupe{.IgnoreCase = true, .RemoveDuplicates = true};
constexpr SortOptions strip{.StripWhitespace = true};

} // namespace

TEST(SortList, OptionsAndSeparators) {
    struct Case {
        const char* what;
        std::string text;
        char in;
        char out;
        SortOptions options;
        std::string expected;
    };
    // Comparison goes by bytes, so é, which starts with 0xC3, sorts after z and f. That is why É
    // and é change places in their row: f is smaller than both, and the exchange that brings it to
    // the front sends É to the back.
    const std::vector<Case> cases{
        {"trailing line break gives an empty first item", "b\na\n", '\n', '\n', plain, "\na\nb"},
        {"upper case first", "banana\nApple\napple\nCherry", '\n', '\n', plain,
         "Apple\nCherry\napple\nbanana"},
        {"proper prefix first", "ab\na\nb", '\n', '\n', plain, "a\nab\nb"},
        {"bytes of UTF-8", "é\nz\nE", '\n', '\n', plain, "E\nz\né"},
        {"exchange order of equal keys, not input order", "c\nB\nb\na", '\n', '\n', ignoreCase,
         "a\nb\nB\nc"},
        {"equal keys kept in input order", "b\nA\na", '\n', '\n', ignoreCase, "A\na\nb"},
        {"equal non-ASCII keys exchanged", "É\né\nf", '\n', '\n', ignoreCase, "f\né\nÉ"},
        {"simple lower case of dotted I", "j\nİ\nh", '\n', '\n', ignoreCase, "h\nİ\nj"},
        {"inverted exchange order", "c\nB\nb\na", '\n', '\n',
         SortOptions{.InvertSort = true, .IgnoreCase = true}, "c\nB\nb\na"},
        {"inverted", "b\na\nc", '\n', '\n', SortOptions{.InvertSort = true}, "c\nb\na"},
        {"duplicates by case", "b\na\nb\nB", '\n', '\n', dedupe, "B\na\nb"},
        {"duplicates ignoring case keep lower case", "Apple\napple", '\n', '\n', ignoreCaseDedupe,
         "apple"},
        {"duplicates ignoring case", "B\na\nb\nA\nc", '\n', '\n', ignoreCaseDedupe, "a\nb\nc"},
        {"commas to lines keep spaces", "b, a,c", ',', '\n', plain, " a\nb\nc"},
        {"commas to lines stripped", "b, a,c", ',', '\n', strip, "a\nb\nc"},
        {"Unicode white space stripped", "\u00A0 y\t\r\n\u3000x\u2003", '\n', '\n', strip, "x\ny"},
        {"stripped before duplicates", " a\na \n a ", '\n', '\n',
         SortOptions{.StripWhitespace = true, .RemoveDuplicates = true}, "a"},
        {"all options", " B\nb\na ", '\n', '\n', SortOptions{true, true, true, true}, "b\na"},
        {"semicolons to tabs", "z;y;x", ';', '\t', plain, "x\ty\tz"},
        {"spaces to commas", "b a  c", ' ', ',', plain, ",a,b,c"},
        {"empty text", "", '\n', '\n', plain, ""},
        {"empty text without duplicates", "", '\n', ',', ignoreCaseDedupe, ""},
        {"only separators", ",,", ',', ';', plain, ";;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sortList(c.text, c.in, c.out, c.options), c.expected) << c.what;
    }
}

// Lists of a few words in random case, with runs of white space, under every combination of
// options: the fast sort must give exactly what the exchange sort gives.
TEST(SortList, RandomListsMatchTheExchangeSort) {
    // Few words make repeats common, and two of them carry white space, so that stripping can
    // create new duplicates.
    const std::vector<std::string> words{"a", "b", "ab", "xyz", "é", "qrst", " a", "b\t"};
    std::mt19937 random(4242);
    const auto randomCase = [&](std::string word) {
        for (char& ch : word) {
            // Only ASCII letters are changed byte by byte. The é takes two bytes in UTF-8, so it
            // is swapped as a whole word below.
            if (random() % 2 == 0 && ch >= 'a' && ch <= 'z') {
                ch = static_cast<char>(ch - 'a' + 'A');
            }
        }
        if (word == "é" && random() % 2 == 0) {
            word = "É";
        }
        return word;
    };
    for (int list = 0; list < 600; ++list) {
        // The first 580 lists have up to 39 items; the last 20 have 150 to 399, which makes large
        // groups of equal keys. The fixed seed gives the same lists in each run.
        const std::size_t length = list < 580 ? random() % 40 : 150 + random() % 250;
        std::string text;
        for (std::size_t k = 0; k < length; ++k) {
            text += (k > 0 ? "\n" : "") + randomCase(words[random() % words.size()]);
        }
        for (int bits = 0; bits < 16; ++bits) {
            // Each bit sets one option by position, in the order SortOptions declares them, so 0
            // to 15 covers all the combinations.
            const SortOptions options{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0,
                                      (bits & 8) != 0};
            ASSERT_EQ(sortList(text, '\n', '\n', options),
                      referenceSortList(text, '\n', '\n', options))
                << "list " << list << " options " << bits << ":\n"
                << text;
        }
    }
}

TEST(SortPage, ShowsSeparatorsOptionsAndEntry) {
    App app;
    std::unique_ptr<QWidget> page(sortScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    const QStringList labels = testing_support::labelTexts(page.get());
    EXPECT_TRUE(labels.contains("Input Separator"));
    EXPECT_TRUE(labels.contains("Output Separator"));
    EXPECT_TRUE(labels.contains("\t"));
    QStringList radios;
    for (QRadioButton* radio : page->findChildren<QRadioButton*>()) {
        // The star marks the checked button, so one comparison covers the texts, their order and
        // the defaults of both groups.
        radios << radio->text() + (radio->isChecked() ? "*" : "");
    }
    const QStringList group{"New Line*", "Comma", "Semicolon", "Space", "Tab"};
    EXPECT_EQ(radios, group + group);
    for (const char* option :
         {"Invert Sort", "Strip Whitespace", "Ignore Case", "Remove Duplicates"}) {
        QCheckBox* box = findByText<QCheckBox>(page.get(), option);
        ASSERT_NE(box, nullptr) << option;
        EXPECT_FALSE(box->isChecked());
    }
    EXPECT_NE(findByText<QPushButton>(page.get(), "  Sort  "), nullptr);
    EXPECT_NE(findByText<QPlainTextEdit>(page.get(), "Enter text to sort"), nullptr);
}

TEST(SortPage, SortsInPlaceWithTheChosenSeparatorsAndOptions) {
    App app;
    std::unique_ptr<QWidget> page(sortScreen(app, nullptr));
    auto* entry = findByText<QPlainTextEdit>(page.get(), "Enter text to sort");
    auto* sortButton = findByText<QPushButton>(page.get(), "  Sort  ");
    const QList<QRadioButton*> radios = page->findChildren<QRadioButton*>();
    // The tests below pick buttons by index: 0 to 4 are the input separators and 5 to 9 the output
    // separators, in the same order.
    ASSERT_EQ(radios.size(), 10);
    // The disabled state has to be read straight after the click, before waiting lets the result
    // in. An ASSERT in here leaves just the lambda, not the test around it.
    const auto sortNow = [&] {
        sortButton->click();
        // The result arrives from the worker; until then nothing can be changed.
        EXPECT_FALSE(sortButton->isEnabled());
        EXPECT_TRUE(entry->isReadOnly());
        ASSERT_TRUE(testing_support::waitUntil([&] { return sortButton->isEnabled(); }));
        EXPECT_FALSE(entry->isReadOnly());
    };

    entry->setPlainText("pear, Apple,apple, fig");
    radios[1]->click(); // input: Comma
    findByText<QCheckBox>(page.get(), "Strip Whitespace")->click();
    sortNow();
    EXPECT_EQ(entry->toPlainText(), "Apple\napple\nfig\npear");

    // Settings carry over from one sort to the next, so Comma as input and Strip Whitespace are
    // still on here.
    radios[7]->click(); // output: Semicolon
    findByText<QCheckBox>(page.get(), "Ignore Case")->click();
    findByText<QCheckBox>(page.get(), "Remove Duplicates")->click();
    findByText<QCheckBox>(page.get(), "Invert Sort")->click();
    entry->setPlainText("pear,Apple, apple,fig");
    sortNow();
    // Stripping and lowering leave pear, apple and fig; sorted and turned round they read pear,
    // fig, apple.
    EXPECT_EQ(entry->toPlainText(), "pear;fig;apple");

    radios[0]->click(); // input back to New Line: the commas are now inside one item
    entry->setPlainText("b,a\nA");
    sortNow();
    // The items are "b,a" and "A". Removing duplicates without regard to case lowers the second,
    // and the inverted order puts "b,a" first. The output separator is still the semicolon.
    EXPECT_EQ(entry->toPlainText(), "b,a;a");
}

TEST(SortPage, FocusComesBackToSortWhenTheSortEnds) {
    App app;
    std::unique_ptr<QWidget> page(sortScreen(app, nullptr));
    auto* entry = findByText<QPlainTextEdit>(page.get(), "Enter text to sort");
    auto* sortButton = findByText<QPushButton>(page.get(), "  Sort  ");
    auto* invert = findByText<QCheckBox>(page.get(), "Invert Sort");
    ASSERT_TRUE(entry && sortButton && invert);
    page->show();
    page->activateWindow();
    // Keyboard focus is given only to widgets in the active window, so the test waits for that
    // before it asks for focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    entry->setPlainText("b\nc\na");
    sortButton->setFocus();
    ASSERT_TRUE(testing_support::waitUntil([&] { return sortButton->hasFocus(); }));
    QTest::keyClick(sortButton, Qt::Key_Space);
    // Qt takes focus away from a widget that is disabled, so the page has to give it back when the
    // sort ends.
    EXPECT_FALSE(sortButton->isEnabled());
    ASSERT_TRUE(testing_support::waitUntil([&] { return sortButton->isEnabled(); }));
    EXPECT_EQ(entry->toPlainText(), "a\nb\nc");
    EXPECT_TRUE(sortButton->hasFocus());
    // The next Space sorts again rather than ticking the box beside the button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(testing_support::waitUntil([&] { return sortButton->isEnabled(); }));
    // The second Space went to whichever widget held the focus, not to the button by name. Had the
    // focus moved on to this box, the key would have ticked it.
    EXPECT_FALSE(invert->isChecked());
    EXPECT_TRUE(sortButton->hasFocus());
}

TEST(SortList, StopsWhenAsked) {
    std::string text;
    for (int i = 200000; i > 0; --i) {
        text += std::to_string(i) + "\n";
    }
    std::stop_source source;
    source.request_stop();
    // A stopped sort returns an empty text. The input has many items, so a finished sort could not
    // give the same answer.
    EXPECT_EQ(sortList(text, '\n', '\n', {}, source.get_token()), "");
    // A sort stopped midway ends by the sort's own exception, which only sortList sees.
    std::vector<std::string> items = splitItems(text, '\n');
    // Both ways of making keys have to notice the stop. The list is used again as the first throw
    // left it, since its contents are not looked at.
    for (const bool ignoreCase : {false, true}) {
        EXPECT_ANY_THROW(sortStrings(items, ignoreCase, source.get_token()));
    }
}
