/*
 * Converts text between naming styles one line at a time. convertCase cuts the text at line feeds
 * and passes each line to convertLine, which either changes the case in place or takes the words
 * from wordsOf, recases them and joins them with the style's separator. Splitting and capitalizing
 * work on code points, so a letter outside the 16-bit range is not cut in half. The table in
 * caseStyles serves name lookup as well as callers that list the styles.
 */
#include "text-case.hpp"

#include <QChar>
#include <QList>
#include <QString>

namespace ambertrove {
namespace {

// The part a code point plays in word splitting. Caseless is for letters without case, such as
// Chinese characters.
enum class Kind { Upper, Lower, Caseless, Digit, Mark, Apostrophe, Separator };

// The case tests come before isLetter, which is true for cased letters as well and would make them
// all Caseless. Title-case letters such as U+01C5 count as Upper. Only decimal digits are Digit,
// so a superscript two falls through to Separator.
Kind kindOf(char32_t c) {
    if (QChar::isUpper(c) || QChar::isTitleCase(c)) {
        return Kind::Upper;
    }
    if (QChar::isLower(c)) {
        return Kind::Lower;
    }
    if (QChar::isLetter(c)) {
        return Kind::Caseless;
    }
    if (QChar::isDigit(c)) {
        return Kind::Digit;
    }
    if (QChar::isMark(c)) {
        return Kind::Mark;
    }
    if (c == U'\'' || c == U'\u2019') {
        return Kind::Apostrophe;
    }
    return Kind::Separator;
}

bool isLetterKind(Kind k) { return k == Kind::Upper || k == Kind::Lower || k == Kind::Caseless; }

// Collects letters, marks and digits in word and flushes it at each boundary. "parseHTTPServer2"
// gives "parse" (lower meets upper), "HTTP" (the S is followed by a lower-case e), "Server" and
// "2" (a letter meets a digit).
std::vector<QString> wordsOf(const QString& line) {
    const QList<uint> cps = line.toUcs4();
    std::vector<QString> words;
    std::u32string word;
    Kind last = Kind::Separator; // kind of the last letter or digit in word
    // Does nothing for an empty word, so runs of separators and separators at either end of the
    // line give no empty words.
    const auto flush = [&] {
        if (!word.empty()) {
            words.push_back(QString::fromUcs4(word.data(), static_cast<qsizetype>(word.size())));
            word.clear();
        }
    };
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        const Kind k = kindOf(c);
        if (k == Kind::Separator) {
            flush();
            continue;
        }
        if (k == Kind::Apostrophe) {
            // Dropped inside a word ("don't" -> "dont"), a separator elsewhere.
            const bool inside = !word.empty() && i + 1 < cps.size() &&
                                isLetterKind(kindOf(static_cast<char32_t>(cps[i + 1])));
            if (!inside) {
                flush();
            }
            // last keeps the kind of the letter before the apostrophe, so the capital rules still
            // work across it: "O'Neil" gives "O" and "Neil".
            continue;
        }
        if (k == Kind::Mark) {
            // A combining mark belongs to the letter before it.
            word += c;
            // last is left alone, so an accented lower-case letter written as letter plus mark
            // still splits before a following capital.
            continue;
        }
        if (!word.empty()) {
            bool split = false;
            // Letters and digits split in both directions: "utf8Text" gives "utf", "8" and "Text".
            if (k == Kind::Digit) {
                split = last != Kind::Digit;
            } else if (last == Kind::Digit) {
                split = true;
            } else if (k == Kind::Upper && last != Kind::Upper) {
                split = true;
            } else if (k == Kind::Upper && last == Kind::Upper && i + 1 < cps.size()) {
                // The last capital of an acronym begins the next word: "HTTPServer".
                std::size_t j = static_cast<std::size_t>(i) + 1;
                // Looks past combining marks on this capital, since the letter after them decides
                // whether a new word starts here.
                while (j < static_cast<std::size_t>(cps.size()) &&
                       kindOf(static_cast<char32_t>(cps[j])) == Kind::Mark) {
                    ++j;
                }
                split = j < static_cast<std::size_t>(cps.size()) &&
                        kindOf(static_cast<char32_t>(cps[j])) == Kind::Lower;
            }
            if (split) {
                flush();
            }
        }
        word += c;
        last = k;
    }
    flush();
    return words;
}

// The first code point in title case and the rest in lower case, so "HTTP" becomes "Http". A word
// starting with a digit keeps that digit and only has its letters lowered.
QString capitalized(const QString& word) {
    if (word.isEmpty()) {
        return word;
    }
    const QList<uint> cps = word.toUcs4();
    const char32_t first = cps[0];
    const QString rest =
        QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.data()) + 1, cps.size() - 1)
            .toLower();
    // The single-character mapping leaves the first character as it is when it is already a
    // capital, has no case, or has only a longer mapping. These go on to the full mapping below:
    // "ßa" becomes "SS" plus "a" there and ends as "Ssa", while "A" simply stays "A".
    const char32_t title = QChar::toTitleCase(first);
    if (title != first) {
        return QString::fromUcs4(&title, 1) + rest;
    }
    // Full upper-case mappings may give several letters (ß -> SS): only the first stays capital.
    const QString upper = QString::fromUcs4(&first, 1).toUpper();
    const QList<uint> up = upper.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(up.data()), 1) +
           QString::fromUcs4(reinterpret_cast<const char32_t*>(up.data()) + 1, up.size() - 1)
               .toLower() +
           rest;
}

QString joined(const std::vector<QString>& words, const QString& separator) {
    QString out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) {
            out += separator;
        }
        out += words[i];
    }
    return out;
}

// Expects a line without its line break. For the styles that join words, a line with no words
// gives an empty string.
QString convertLine(const QString& line, CaseStyle style) {
    // Lower and Upper return before the split, which would drop punctuation and spacing.
    if (style == CaseStyle::Lower) {
        return line.toLower();
    }
    if (style == CaseStyle::Upper) {
        return line.toUpper();
    }
    std::vector<QString> words = wordsOf(line);
    // Replaces each word by fn(word, index); the index lets Camel and Sentence treat the first
    // word differently.
    const auto each = [&](auto fn) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = fn(words[i], i);
        }
    };
    const auto lower = [](const QString& w, std::size_t) { return w.toLower(); };
    const auto upper = [](const QString& w, std::size_t) { return w.toUpper(); };
    const auto capital = [](const QString& w, std::size_t) { return capitalized(w); };
    switch (style) {
    case CaseStyle::Camel:
        // "HTTP server" becomes "httpServer": the first word is lowered as a whole, not just its
        // first letter.
        each([](const QString& w, std::size_t i) { return i == 0 ? w.toLower() : capitalized(w); });
        return joined(words, {});
    case CaseStyle::Pascal:
        each(capital);
        return joined(words, {});
    case CaseStyle::Snake:
        each(lower);
        return joined(words, "_");
    case CaseStyle::Kebab:
        each(lower);
        return joined(words, "-");
    case CaseStyle::Constant:
        each(upper);
        return joined(words, "_");
    case CaseStyle::Train:
        each(capital);
        return joined(words, "-");
    case CaseStyle::Dot:
        each(lower);
        return joined(words, ".");
    case CaseStyle::Path:
        each(lower);
        return joined(words, "/");
    case CaseStyle::Title:
        each(capital);
        return joined(words, " ");
    case CaseStyle::Sentence:
        each([](const QString& w, std::size_t i) { return i == 0 ? capitalized(w) : w.toLower(); });
        return joined(words, " ");
    // Both have returned above; they are listed so that the switch names every enumerator.
    case CaseStyle::Lower:
    case CaseStyle::Upper:
        break;
    }
    return line;
}

} // namespace

// Built on the first call and kept for the life of the program, so references to its entries stay
// valid.
const std::vector<CaseStyleInfo>& caseStyles() {
    static const std::vector<CaseStyleInfo> styles{
        {CaseStyle::Camel, "camel", "camelCase"},
        {CaseStyle::Pascal, "pascal", "PascalCase"},
        {CaseStyle::Snake, "snake", "snake_case"},
        {CaseStyle::Kebab, "kebab", "kebab-case"},
        {CaseStyle::Constant, "constant", "CONSTANT_CASE"},
        {CaseStyle::Train, "train", "Train-Case"},
        {CaseStyle::Dot, "dot", "dot.case"},
        {CaseStyle::Path, "path", "path/case"},
        {CaseStyle::Title, "title", "Title Case"},
        {CaseStyle::Sentence, "sentence", "Sentence case"},
        {CaseStyle::Lower, "lower", "lower case"},
        {CaseStyle::Upper, "upper", "UPPER CASE"},
    };
    return styles;
}

// The name must match exactly, including case; anything else gives nullopt.
std::optional<CaseStyle> caseStyleByName(std::string_view name) {
    for (const CaseStyleInfo& info : caseStyles()) {
        if (name == info.Name) {
            return info.Style;
        }
    }
    return std::nullopt;
}

std::vector<std::string> splitWords(std::string_view line) {
    std::vector<std::string> out;
    for (const QString& w :
         wordsOf(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())))) {
        out.push_back(w.toStdString());
    }
    return out;
}

std::string convertCase(std::string_view text, CaseStyle style) {
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    // Leaves an eighth extra for added separators. This is only a guess at the size; the string
    // grows if it needs more.
    out.reserve(all.size() + all.size() / 8);
    qsizetype start = 0;
    while (true) {
        const qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        // With no further line feed, a length of -1 takes the rest of the text. Text ending in a
        // line feed has an empty last line, so its final break is kept and no other is added.
        QString line = all.mid(start, end < 0 ? -1 : end - start);
        // The carriage return is set aside and put back afterwards, because wordsOf would treat it
        // as a separator and drop it.
        const bool cr = line.endsWith(QLatin1Char('\r'));
        if (cr) {
            line.chop(1);
        }
        out += convertLine(line, style);
        if (cr) {
            out += QLatin1Char('\r');
        }
        if (end < 0) {
            break;
        }
        out += QLatin1Char('\n');
        start = end + 1;
    }
    return out.toStdString();
}

} // namespace ambertrove
