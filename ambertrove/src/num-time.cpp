/*
 * Reads a moment in one of four text forms and shows it as five texts. parseTimeInput picks the
 * parser for the chosen form; the calendar forms share Reader and readDateTime, and unixSecondsOf
 * turns their fields into seconds since 1970. The resulting PointInTime also carries a zone, which
 * decides the offset that timeTexts shows. TimePage ties this to the widgets: an edit or a new
 * form parses the entry again, and a failure empties the outputs instead of showing the error
 * text. The widgets have to be created before its methods run.
 */
#include "num-time.hpp"

#include "duration.hpp"
#include "widgets.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

#include <array>
#include <charconv>

namespace ambertrove {
namespace {

using timeago::daysFromCivil;
using timeago::daysInMonth;
using timeago::Zone;
using timeago::zoneOffsetAt;

// Walks a text field by field; every read either consumes what it asks for or fails.
class Reader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit Reader(std::string_view text) : m_text(text) {}

    // A mismatch leaves the position where it was, so this can also probe for an optional
    // character, as parseRfc3339 does with 'Z'.
    bool literal(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool oneOf(std::string_view chars, char& got) {
        if (m_pos < m_text.size() && chars.find(m_text[m_pos]) != std::string_view::npos) {
            got = m_text[m_pos++];
            return true;
        }
        return false;
    }

    // Exactly n decimal digits.
    bool digits(int n, int& value) {
        // A failure part way leaves the digits already read consumed, so callers give up on the
        // text rather than try another reading.
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (!isDigitAt(m_pos)) {
                return false;
            }
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return true;
    }

    // One or two decimal digits.
    bool shortNumber(int& value) {
        if (!digits(1, value)) {
            return false;
        }
        // Takes a second digit whenever there is one; a third is left for the next read to refuse.
        // This lets "9:05:00" pass as well as "09:05:00".
        if (isDigitAt(m_pos)) {
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return true;
    }

    // At least one digit after a point or comma, as nanoseconds (digits past the ninth cut).
    bool fraction(std::int32_t& nanos, int exactDigits = 0) {
        // ".5" reads as 5 and is padded with eight zeros to 500000000. At most nine digits are
        // accumulated, which fits 32 bits, but count goes on past them so that exactDigits
        // compares the real length; 0 there means that any length will do.
        char sep = 0;
        if (!oneOf(".,", sep)) {
            return false;
        }
        nanos = 0;
        int count = 0;
        while (isDigitAt(m_pos)) {
            if (count < 9) {
                nanos = nanos * 10 + (m_text[m_pos] - '0');
            }
            ++count;
            ++m_pos;
        }
        if (count == 0 || (exactDigits != 0 && count != exactDigits)) {
            return false;
        }
        for (int i = count; i < 9; ++i) {
            nanos *= 10;
        }
        return true;
    }

    bool atEnd() const { return m_pos == m_text.size(); }
    bool peek(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }

private:
    bool isDigitAt(std::size_t i) const {
        return i < m_text.size() && m_text[i] >= '0' && m_text[i] <= '9';
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// The fields as written, with no zone; unixSecondsOf needs the offset separately.
struct WallClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// year-month-day, the separator, hour:minute:second, each field in its range.
std::expected<WallClock, std::string> readDateTime(Reader& in, char separator) {
    // On success the reader stands right after the seconds, where the callers go on with the
    // fraction and the zone.
    WallClock w;
    if (!in.digits(4, w.year) || !in.literal('-') || !in.digits(2, w.month) || !in.literal('-') ||
        !in.digits(2, w.day) || !in.literal(separator) || !in.shortNumber(w.hour) ||
        !in.literal(':') || !in.digits(2, w.minute) || !in.literal(':') ||
        !in.digits(2, w.second)) {
        return std::unexpected("not in the expected form");
    }
    // The month is checked before daysInMonth is asked about it. 2023-02-29 is refused here, and
    // so are hour 24 and second 60.
    if (w.month < 1 || w.month > 12 || w.day < 1 || w.day > daysInMonth(w.year, w.month) ||
        w.hour > 23 || w.minute > 59 || w.second > 59) {
        return std::unexpected("a field is out of range");
    }
    return w;
}

// The offset is subtracted because a zone ahead of UTC reaches the same clock time earlier:
// 1970-01-01 02:00:00 at +02:00 is 7200 - 7200 = 0.
std::int64_t unixSecondsOf(const WallClock& w, int offsetSeconds) {
    return daysFromCivil(w.year, w.month, w.day) * 86400 + w.hour * 3600 + w.minute * 60 +
           w.second - offsetSeconds;
}

std::expected<PointInTime, std::string> parseUnixSeconds(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // With one sign removed, only digits may remain. This refuses spaces and a second sign, and
    // leaves the range as the only thing from_chars can still object to.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected("not an integer");
    }
    // Read with the sign so that the most negative value is reachable.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, ec] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || end != signedText.data() + signedText.size()) {
        return std::unexpected("out of the 64-bit range");
    }
    return PointInTime{value, 0, Zone::local()};
}

std::expected<PointInTime, std::string> parseRfc3339(std::string_view text) {
    Reader in(text);
    auto wall = readDateTime(in, 'T');
    if (!wall) {
        return std::unexpected(wall.error());
    }
    std::int32_t nanos = 0;
    // The fraction is optional, but a point or comma without digits after it is an error, hence
    // the peek before the read.
    if ((in.peek('.') || in.peek(',')) && !in.fraction(nanos)) {
        return std::unexpected("bad fraction of a second");
    }
    if (in.literal('Z')) {
        if (!in.atEnd()) {
            return std::unexpected("text after the zone");
        }
        return PointInTime{unixSecondsOf(*wall, 0), nanos, Zone::utc()};
    }
    char sign = 0;
    int hours = 0;
    int minutes = 0;
    if (!in.oneOf("+-", sign) || !in.digits(2, hours) || !in.literal(':') ||
        !in.digits(2, minutes) || !in.atEnd()) {
        return std::unexpected("missing or bad zone offset");
    }
    if (hours > 23 || minutes > 59) {
        return std::unexpected("zone offset out of range");
    }
    // The sign applies to hours and minutes together: -05:30 is -(5 * 3600 + 30 * 60) = -19800.
    const int offset = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    const std::int64_t seconds = unixSecondsOf(*wall, offset);
    // The local zone is used when its offset at this very moment equals the written one; it is
    // looked up for these seconds because a zone's offset can change over the year. Otherwise the
    // value keeps the written offset as a fixed zone.
    const Zone zone =
        zoneOffsetAt(Zone::local(), seconds) == offset ? Zone::local() : Zone::fixed(offset);
    return PointInTime{seconds, nanos, zone};
}

// The two forms with exactly three digits of milliseconds, read as UTC.
std::expected<PointInTime, std::string> parseWithMilliseconds(std::string_view text, char separator,
                                                              bool zulu) {
    Reader in(text);
    auto wall = readDateTime(in, separator);
    if (!wall) {
        return std::unexpected(wall.error());
    }
    std::int32_t nanos = 0;
    if (!in.fraction(nanos, 3)) {
        return std::unexpected("expected three digits of milliseconds");
    }
    // Without zulu a trailing 'Z' is refused too, since it leaves the reader short of the end.
    if ((zulu && !in.literal('Z')) || !in.atEnd()) {
        return std::unexpected("unexpected text at the end");
    }
    return PointInTime{unixSecondsOf(*wall, 0), nanos, Zone::utc()};
}

// The pointers stay null until timeScreen fills them in.
struct TimePage {
    QLineEdit* input = nullptr;
    QComboBox* form = nullptr;
    std::array<QLineEdit*, 5> outputs{};

    // The order of values must match the outputs, which timeScreen places under the labels of the
    // same index. The relative text is measured against the moment of this call and does not
    // advance by itself.
    void show(const PointInTime& t) {
        const TimeTexts texts = timeTexts(t, PointInTime::now());
        const std::array<const std::string*, 5> values = {
            &texts.UnixSeconds, &texts.Local, &texts.Utc, &texts.Milliseconds, &texts.Relative};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            outputs[i]->setText(QString::fromStdString(*values[i]));
        }
    }

    // Empties the outputs only; the input and the chosen form stay.
    void clear() {
        for (QLineEdit* out : outputs) {
            out->clear();
        }
    }

    void inputChanged() {
        const int index = form->currentIndex();
        // A negative index means that no form is selected. Otherwise the index is cast straight to
        // TimeForm, so the drop-down has to list the forms in the order of the enumerators.
        if (index < 0) {
            return;
        }
        const auto t = parseTimeInput(input->text().toStdString(), static_cast<TimeForm>(index));
        if (t) {
            show(*t);
        } else {
            clear();
        }
    }

    void now() {
        // Taken once, so the entry and the outputs describe the same moment.
        const PointInTime t = PointInTime::now(Zone::local());
        input->setText(QString::number(t.Seconds));
        // Selecting runs the form handler even when "Unix time" is already selected.
        if (form->currentIndex() == 0) {
            inputChanged();
        } else {
            form->setCurrentIndex(0);
        }
        // The entry holds whole seconds, so parsing it loses the fraction. Showing t last brings
        // the milliseconds back and replaces whatever the handlers displayed in between.
        show(t);
    }
};

} // namespace

std::expected<PointInTime, std::string> parseTimeInput(const std::string& text, TimeForm form) {
    switch (form) {
    case TimeForm::UnixSeconds:
        return parseUnixSeconds(text);
    case TimeForm::Rfc3339:
        return parseRfc3339(text);
    case TimeForm::Iso8601:
        return parseWithMilliseconds(text, 'T', true);
    case TimeForm::Milliseconds:
        return parseWithMilliseconds(text, ' ', false);
    }
    // Reached only with a value that is none of the enumerators.
    return std::unexpected("unknown form");
}

std::string rfc3339Text(const PointInTime& t) {
    std::string out = timeago::formatCivil(t, "yyyy-MM-ddThh:mm:ss");
    const int offset = timeago::civilTime(t).OffsetSeconds;
    if (offset == 0) {
        return out + "Z";
    }
    // The offset in whole minutes, without its sign, from which the four digits are taken: -12600
    // seconds give 210, that is 3 hours and 30 minutes, written "-03:30".
    const int magnitude = (offset < 0 ? -offset : offset) / 60;
    out += offset < 0 ? '-' : '+';
    out += static_cast<char>('0' + magnitude / 600 % 10);
    out += static_cast<char>('0' + magnitude / 60 % 10);
    out += ':';
    out += static_cast<char>('0' + magnitude % 60 / 10);
    out += static_cast<char>('0' + magnitude % 10);
    return out;
}

TimeTexts timeTexts(const PointInTime& t, const PointInTime& present) {
    // Same instant, different zone: only the clock fields and the offset of the text change.
    PointInTime utc = t;
    utc.ZoneOf = Zone::utc();
    // The texts are matched to the members of TimeTexts by position. A fraction of a second is
    // written out only by the form with milliseconds.
    return {
        std::to_string(t.Seconds),
        rfc3339Text(t),
        rfc3339Text(utc),
        timeago::formatCivil(t, "yyyy-MM-dd hh:mm:ss.zzz"),
        durationText(timeago::spanBetween(present, t)) + "\t\t" +
            timeago::English.FormatReference(t, present),
    };
}

QWidget* timeScreen(App&, QMainWindow*) {
    auto page = std::make_shared<TimePage>();
    page->input = lineEntry();
    page->form = new QComboBox;
    page->form->setPlaceholderText("(Select one)");
    for (const char* name : timeFormNames) {
        page->form->addItem(name);
    }
    // Iterates by reference to the pointer, so that the new entries are stored in the page.
    for (QLineEdit*& out : page->outputs) {
        out = lineEntry();
    }

    QWidget* inputRow = border(nullptr, nullptr, nullptr, page->form, page->input);
    // The row keeps its natural height; the spare room goes below the outputs.
    inputRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    QWidget* root = vbox({
        label("Input"),
        inputRow,
        hbox({button("Now", [page] { page->now(); }), button("Clear", [page] { page->clear(); })}),
        label(timeOutputLabels[0]),
        page->outputs[0],
        label(timeOutputLabels[1]),
        page->outputs[1],
        label(timeOutputLabels[2]),
        page->outputs[2],
        label(timeOutputLabels[3]),
        page->outputs[3],
        label(timeOutputLabels[4]),
        page->outputs[4],
    });
    // An expanding spacer at the bottom takes the spare height, so the rows above stay together.
    root->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The page opens showing the present moment, before any handler is attached.
    page->now();
    // With root as the context object the connections end when it is destroyed; each handler holds
    // its own share of the page.
    QObject::connect(page->input, &QLineEdit::textChanged, root, [page] { page->inputChanged(); });
    QObject::connect(page->form, &QComboBox::currentIndexChanged, root,
                     [page] { page->inputChanged(); });
    return root;
}

} // namespace ambertrove
