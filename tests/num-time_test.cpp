/*
 * Checks how time text is parsed under a chosen form, which texts an instant is shown as, and how
 * the time page ties the two together. The parsing and text tests call parseTimeInput and
 * timeTexts directly, while the page tests drive the real widgets and read the output fields back.
 * Results depend on the process's time zone, so the tests set it through LocalZone before they
 * parse anything or open a page. The reference time is passed in by the direct tests but comes
 * from the clock on the page, so there only the stable parts of the relative text are compared.
 */
#include "num-time.hpp"

#include "support/num-page-support.hpp"
#include "support/test-support.hpp"

#include <QDateTime>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

using namespace ambertrove;
using namespace ambertrove::timeago;
using testing_support::findByText;

namespace {

// Points the local zone at a POSIX TZ text for the length of a test.
class LocalZone {
public:
    // The old value is saved before qputenv replaces it. qgetenv gives an empty array both for an
    // unset and for an empty TZ, so m_had keeps the two apart. The C library caches the zone, and
    // tzset makes it read the new text.
    explicit LocalZone(const char* tz)
        : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    // Unsets TZ if it was not set before, because an empty TZ would mean UTC rather than the
    // system's zone. The closing tzset is needed here too, or later tests would go on in this
    // one's zone.
    ~LocalZone() {
        if (m_had) {
            qputenv("TZ", m_old);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

// The instant serves as its own reference time, which only matters for the relative text that is
// not read here. The word "refused" cannot clash with a real UTC text, so one table can hold both
// outcomes.
std::string utcText(const std::string& input, TimeForm form) {
    const auto t = parseTimeInput(input, form);
    if (!t) {
        return "refused";
    }
    return timeTexts(*t, *t).Utc;
}

} // namespace

TEST(TimeInput, AcceptsOnlyItsOwnForm) {
    LocalZone zone("UTC0");
    // The Unix rows sit on the limits of a signed 64-bit count: 9223372036854775807 is read and
    // one more is refused instead of wrapping. Offsets are subtracted to reach UTC, so 10:00 at
    // -01:30 becomes 11:30Z. Fractions are accepted but do not show in the UTC text. RFC 3339
    // input may have a one-digit hour, but not a second of 60 or an offset without its colon. The
    // Milliseconds form carries no zone, so its 08:30 equals 08:30Z only because the local zone is
    // UTC here.
    const struct {
        TimeForm form;
        const char* input;
        const char* utc;
    } cases[] = {
        {TimeForm::UnixSeconds, "0", "1970-01-01T00:00:00Z"},
        {TimeForm::UnixSeconds, "-1", "1969-12-31T23:59:59Z"},
        {TimeForm::UnixSeconds, "+86400", "1970-01-02T00:00:00Z"},
        {TimeForm::UnixSeconds, "9223372036854775807", "292277026596-12-04T15:30:07Z"},
        {TimeForm::UnixSeconds, "-9223372036854775808", "-292277022657-01-27T08:29:52Z"},
        {TimeForm::UnixSeconds, "9223372036854775808", "refused"},
        {TimeForm::UnixSeconds, "12a", "refused"},
        {TimeForm::UnixSeconds, "", "refused"},
        {TimeForm::UnixSeconds, " 1", "refused"},
        {TimeForm::UnixSeconds, "-", "refused"},
        {TimeForm::Iso8601, "2024-02-29T12:00:00.123Z", "2024-02-29T12:00:00Z"},
        {TimeForm::Iso8601, "2024-02-29T12:00:00,123Z", "2024-02-29T12:00:00Z"},
        {TimeForm::Iso8601, "2023-02-29T12:00:00.123Z", "refused"}, // no such day
        {TimeForm::Iso8601, "2024-02-29T12:00:00Z", "refused"},     // no fraction
        {TimeForm::Iso8601, "2024-02-29T12:00:00.12Z", "refused"},
        {TimeForm::Iso8601, "2024-02-29T12:00:00.123+00:00", "refused"},
        {TimeForm::Rfc3339, "2024-01-01T10:00:00+05:00", "2024-01-01T05:00:00Z"},
        {TimeForm::Rfc3339, "2024-01-01T10:00:00.5-01:30", "2024-01-01T11:30:00Z"},
        {TimeForm::Rfc3339, "2024-01-01T9:00:00Z", "2024-01-01T09:00:00Z"},
        {TimeForm::Rfc3339, "2024-12-31T23:59:59,123456789123Z", "2024-12-31T23:59:59Z"},
        {TimeForm::Rfc3339, "2024-01-01T10:00:00", "refused"}, // no zone
        {TimeForm::Rfc3339, "2024-01-01T10:00:00.Z", "refused"},
        {TimeForm::Rfc3339, "2024-01-01T10:00:00+0500", "refused"},
        {TimeForm::Rfc3339, "2024-01-01T24:00:00Z", "refused"},
        {TimeForm::Rfc3339, "2024-13-01T10:00:00Z", "refused"},
        {TimeForm::Rfc3339, "2024-01-01T10:00:60Z", "refused"},
        {TimeForm::Rfc3339, "2024-01-01T10:00:00Zx", "refused"},
        {TimeForm::Rfc3339, "24-01-01T10:00:00Z", "refused"},
        {TimeForm::Milliseconds, "2024-01-01 08:30:00.250", "2024-01-01T08:30:00Z"},
        {TimeForm::Milliseconds, "2024-01-01 08:30:00", "refused"},
        {TimeForm::Milliseconds, "2024-01-01 08:30:00.250Z", "refused"},
        {TimeForm::Milliseconds, "2024-01-01T08:30:00.250", "refused"},
    };
    for (const auto& c : cases) {
        // The form's numeric value indexes timeFormNames, so that table has to stay in the order
        // of the enum for the failure message to name the right form.
        EXPECT_EQ(utcText(c.input, c.form), c.utc)
            << timeFormNames[static_cast<int>(c.form)] << " " << c.input;
    }
}

TEST(TimeInput, AnOffsetKeepsTheLocalZoneOnlyWhenItMatches) {
    const std::string input = "2024-01-01T10:00:00+05:00";
    {
        // POSIX TZ texts count hours west of Greenwich, so the sign is reversed: "<+05>-5" is a
        // zone named +05 that lies five hours ahead of UTC.
        LocalZone zone("<+05>-5");
        const auto t = parseTimeInput(input, TimeForm::Rfc3339);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->ZoneOf.kind, Zone::Kind::Local);
        EXPECT_EQ(rfc3339Text(*t), input);
    }
    {
        // Three hours behind UTC, so the +05:00 in the input cannot be the local offset and has to
        // be kept as a fixed zone.
        LocalZone zone("<-03>3");
        const auto t = parseTimeInput(input, TimeForm::Rfc3339);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->ZoneOf.kind, Zone::Kind::Fixed);
        // The Local text follows the point's own zone, not the process's: it stays at 10:00+05:00
        // instead of moving to 02:00-03:00. The instant is 05:00Z, which is 1704067200 for
        // midnight plus 18000 seconds.
        const TimeTexts texts = timeTexts(*t, *t);
        EXPECT_EQ(texts.Local, input);
        EXPECT_EQ(texts.Milliseconds, "2024-01-01 10:00:00.000");
        EXPECT_EQ(texts.UnixSeconds, "1704085200");
    }
}

TEST(TimeTexts, ShowEveryFormAndTheDistanceFromNow) {
    LocalZone zone("<-03>3");
    const PointInTime epoch = *parseTimeInput("0", TimeForm::UnixSeconds);
    // The reference lies 3600 seconds after the point, and the distance is point minus reference,
    // hence the minus sign in "-1h0m0s".
    const PointInTime hourLater{3600, 0, Zone::utc()};
    const TimeTexts texts = timeTexts(epoch, hourLater);
    EXPECT_EQ(texts.UnixSeconds, "0");
    // Unix seconds name no zone, so the point is shown in the local one: midnight UTC less three
    // hours falls on the previous day.
    EXPECT_EQ(texts.Local, "1969-12-31T21:00:00-03:00");
    EXPECT_EQ(texts.Utc, "1970-01-01T00:00:00Z");
    EXPECT_EQ(texts.Milliseconds, "1969-12-31 21:00:00.000");
    EXPECT_EQ(texts.Relative, "-1h0m0s\t\tabout an hour ago");

    // The nanoseconds are cut and not rounded: 987654321 shows as .987, where rounding would give
    // .988. The point is in UTC, so its text stays at midnight although the local zone is -03.
    const PointInTime withFraction{1704067200, 987'654'321, Zone::utc()}; // 2024-01-01
    // Both points have the same nanoseconds, so the distance is exactly 73 whole hours. At that
    // distance the words give way to the plain date, while the duration still counts in hours and
    // not in days.
    const PointInTime threeDaysEarlier{withFraction.Seconds - 73 * 3600, 987'654'321, Zone::utc()};
    const TimeTexts later = timeTexts(withFraction, threeDaysEarlier);
    EXPECT_EQ(later.Milliseconds, "2024-01-01 00:00:00.987");
    EXPECT_EQ(later.Relative, "73h0m0s\t\t2024-01-01");
}

namespace {

// The page's input: the one entry that does not follow an output label.
QLineEdit* timeInput(QWidget* page) {
    // findChildren searches the whole tree, so the parent tells the fields apart: the outputs sit
    // directly on the page and the input inside a nested widget. A change to that layout breaks
    // this search.
    for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
        auto* box = qobject_cast<QWidget*>(e->parent());
        if (box != page) {
            return e;
        }
    }
    return nullptr;
}

} // namespace

TEST(TimePage, OpensOnTheCurrentTimeAndConvertsEveryEdit) {
    LocalZone zone("UTC0");
    App app;
    // Declared after app and zone, so the page is destroyed first, while both still exist.
    std::unique_ptr<QWidget> page(timeScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    auto* form = page->findChild<QComboBox*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->placeholderText(), "(Select one)");
    QLineEdit* outputs[] = {
        testing_support::widgetAfterLabel(page.get(), "Unix time (seconds since epoch)"),
        testing_support::widgetAfterLabel(page.get(), "Local time (RFC 3339)"),
        testing_support::widgetAfterLabel(page.get(), "UTC (ISO 8601)"),
        testing_support::widgetAfterLabel(page.get(), "yyyy-MM-dd hh:mm:ss.zzz"),
        testing_support::widgetAfterLabel(page.get(), "Relative time"),
    };
    for (QLineEdit* out : outputs) {
        ASSERT_NE(out, nullptr);
    }
    QLineEdit* input = timeInput(page.get());
    ASSERT_NE(input, nullptr);

    // Opened on "Now": the input holds the current second, the outputs the exact instant.
    EXPECT_EQ(form->currentText(), "Unix time");
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The clock may tick between opening the page and this reading, so a difference of up to two
    // seconds passes.
    EXPECT_LE(std::abs(input->text().toLongLong() - now), 2);
    EXPECT_EQ(outputs[0]->text(), input->text());
    // The shown instant was taken slightly before the reference time, so the distance is negative.
    // Its digits vary from run to run, and only the sign and the words are compared.
    EXPECT_TRUE(outputs[4]->text().startsWith("-")) << outputs[4]->text().toStdString();
    EXPECT_TRUE(outputs[4]->text().endsWith("\t\tabout a second ago"));

    testing_support::retype(input, "0");
    EXPECT_EQ(outputs[0]->text(), "0");
    EXPECT_EQ(outputs[1]->text(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(outputs[2]->text(), "1970-01-01T00:00:00Z");
    EXPECT_EQ(outputs[3]->text(), "1970-01-01 00:00:00.000");
    // The duration before the tabs grows with the real clock, so only the date part is fixed.
    EXPECT_TRUE(outputs[4]->text().endsWith("\t\t1970-01-01"));

    // The same text read in another form is refused, and shown again when switched back.
    form->setCurrentText("RFC 3339");
    for (QLineEdit* out : outputs) {
        EXPECT_TRUE(out->text().isEmpty());
    }
    form->setCurrentText("Unix time");
    EXPECT_EQ(outputs[2]->text(), "1970-01-01T00:00:00Z");

    // The letter joins the 0 already in the field, and the text is no longer a number. The outputs
    // are emptied at the keystroke, with no Enter needed.
    QTest::keyClicks(input, "a");
    EXPECT_TRUE(outputs[0]->text().isEmpty());

    form->setCurrentText("yyyy-MM-dd hh:mm:ss.zzz");
    testing_support::retype(input, "2024-01-01 08:30:00.250");
    // Midnight of that day is 1704067200, and 8.5 hours add 30600 seconds. The .250 is missing
    // here and in the UTC text but kept in the millisecond field.
    EXPECT_EQ(outputs[0]->text(), "1704097800");
    EXPECT_EQ(outputs[2]->text(), "2024-01-01T08:30:00Z");
    EXPECT_EQ(outputs[3]->text(), "2024-01-01 08:30:00.250");
}

TEST(TimePage, ClearEmptiesTheOutputsAndNowSelectsUnixTime) {
    LocalZone zone("UTC0");
    App app;
    std::unique_ptr<QWidget> page(timeScreen(app, nullptr));
    auto* form = page->findChild<QComboBox*>();
    QLineEdit* unix =
        testing_support::widgetAfterLabel(page.get(), "Unix time (seconds since epoch)");
    ASSERT_NE(unix, nullptr);
    // The input still holds Unix seconds, which ISO 8601 refuses. That leaves the outputs empty
    // and another form selected, so "Now" has both to change.
    form->setCurrentText("ISO 8601");
    EXPECT_TRUE(unix->text().isEmpty());

    QTest::mouseClick(findByText<QPushButton>(page.get(), "Now"), Qt::LeftButton);
    EXPECT_EQ(form->currentText(), "Unix time");
    EXPECT_FALSE(unix->text().isEmpty());
    const QString shown = unix->text();

    QTest::mouseClick(findByText<QPushButton>(page.get(), "Clear"), Qt::LeftButton);
    EXPECT_TRUE(unix->text().isEmpty());
    EXPECT_EQ(form->currentText(), "Unix time");
    // Clear leaves the input's text and the chosen form alone. The saved output can stand for the
    // input because both show the same whole second after "Now".
    EXPECT_EQ(timeInput(page.get())->text(), shown);
}
