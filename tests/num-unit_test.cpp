/*
 * Checks the conversion between data units, first through bytesFromText and unitText and then
 * through the page's fields. A text is turned into a whole number of bytes, and the units are
 * written from that number and not from the typed text, so a fraction of a byte is lost even in
 * the field it was typed in. The page converts on Enter and leaves its fields as they were when
 * the text is refused.
 */
#include "num-unit.hpp"

#include "support/num-page-support.hpp"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace ambertrove;

namespace {

// Returns the first unit whose label starts with prefix, so a prefix has to be long enough to tell
// units apart. An unknown one throws, which fails the test instead of checking the wrong unit.
const DataUnit& unitNamed(std::string_view prefix) {
    for (const DataUnit& unit : dataUnits) {
        if (std::string_view(unit.Label).starts_with(prefix)) {
            return unit;
        }
    }
    throw std::invalid_argument("no such unit");
}

// Every field's text after submitting text in the named unit, keyed by the label's first word.
std::map<std::string, std::string> convert(const std::string& text, std::string_view unit) {
    // Stays empty when the text is refused, and at() in a test then throws. The key ends before
    // the first space, so the byte field's key keeps its colon: "Bytes:".
    std::map<std::string, std::string> shown;
    const auto bytes = bytesFromText(text, unitNamed(unit));
    if (!bytes) {
        return shown;
    }
    for (const DataUnit& u : dataUnits) {
        const std::string name(u.Label);
        shown[name.substr(0, name.find(' '))] = unitText(*bytes, u);
    }
    return shown;
}

} // namespace

TEST(UnitConverter, RewritesEveryUnitFromTheWholeByteCount) {
    const std::map<std::string, std::string> kb = {
        {"Bytes:", "1500"},       {"Kilobyte", "1.500000"}, {"Kibibyte", "1.464844"},
        {"Megabyte", "0.001500"}, {"Mebibyte", "0.001431"}, {"Gigabyte", "0.000002"},
        {"Gibibyte", "0.000001"}, {"Terabyte", "0.000000"}, {"Tebibyte", "0.000000"},
        {"Logical", "2.929688"}, // 2.9296875: an exact tie, to the even digit
    };
    // 1.5 KB is 1500 bytes, and 1500 / 1024 gives 1.464844. Quotients that are not whole get six
    // decimals, so very small ones show as 0.000000, while whole ones such as 1500 have no decimal
    // point.
    EXPECT_EQ(convert("1.5", "Kilobyte"), kb);

    const auto gib = convert("1", "Gibibyte");
    EXPECT_EQ(gib.at("Bytes:"), "1073741824");
    EXPECT_EQ(gib.at("Gibibyte"), "1");
    EXPECT_EQ(gib.at("Mebibyte"), "1024");
    EXPECT_EQ(gib.at("Kibibyte"), "1048576");
    EXPECT_EQ(gib.at("Logical"), "2097152");
    EXPECT_EQ(gib.at("Gigabyte"), "1.073742");

    // 1.005 * 1000 is 1004.9999999999999 in double precision, cut toward zero.
    const auto cut = convert("1.005", "Kilobyte");
    EXPECT_EQ(cut.at("Bytes:"), "1004");
    EXPECT_EQ(cut.at("Kilobyte"), "1.004000");

    EXPECT_EQ(convert("2e3", "Bytes").at("Kilobyte"), "2");
    EXPECT_EQ(convert("+0.5", "Kibibyte").at("Bytes:"), "512");
    // This is 2^64 - 2048, the largest double below 2^64, so it passes through floating point
    // unchanged.
    EXPECT_EQ(convert("18446744073709549568", "Bytes").at("Bytes:"), "18446744073709549568");
}

TEST(UnitConverter, RefusesWhatIsNoByteCount) {
    // -0.5 is refused although cutting it toward zero would give 0, and 1e400 is beyond the range
    // of a double. 18446744073709551616 is 2^64, one more than a 64-bit count can hold.
    for (const char* text : {"12kb", "", " 1", "1 ", "0x10", "-1", "-0.5", "nan", "inf", "1e400",
                             "18446744073709551616", "1e20"}) {
        EXPECT_FALSE(bytesFromText(text, unitNamed("Bytes"))) << text;
    }
    EXPECT_FALSE(bytesFromText("16777216", unitNamed("Tebibyte"))); // 2^64 bytes
    // One tebibyte less gives 2^64 - 2^40 bytes, which still fits.
    EXPECT_TRUE(bytesFromText("16777215", unitNamed("Tebibyte")));
}

TEST(UnitPage, EnterConvertsAllFieldsAndBadTextChangesNothing) {
    App app;
    std::unique_ptr<QWidget> page(unitScreen(app, nullptr));
    ASSERT_NE(page, nullptr);
    QLineEdit* bytes = testing_support::widgetAfterLabel(page.get(), "Bytes: ");
    QLineEdit* kb = testing_support::widgetAfterLabel(page.get(), "Kilobyte (KB) 1,000 (10^3)");
    QLineEdit* lba =
        testing_support::widgetAfterLabel(page.get(), "Logical Block Address (LBA) 512 bytes");
    ASSERT_TRUE(bytes && kb && lba);
    EXPECT_TRUE(bytes->text().isEmpty());
    EXPECT_TRUE(bytes->placeholderText().isEmpty());

    QTest::keyClicks(kb, "1.5");
    EXPECT_TRUE(bytes->text().isEmpty()); // typing alone converts nothing
    QTest::keyClick(kb, Qt::Key_Return);
    EXPECT_EQ(bytes->text(), "1500");
    // The field that was typed in is rewritten too, from 1.5 to its six-decimal form.
    EXPECT_EQ(kb->text(), "1.500000");
    EXPECT_EQ(lba->text(), "2.929688");

    testing_support::retype(bytes, "12kb");
    QTest::keyClick(bytes, Qt::Key_Return);
    // The refused text stays in its field for the user to correct, and the other fields keep the
    // last good conversion.
    EXPECT_EQ(bytes->text(), "12kb");
    EXPECT_EQ(kb->text(), "1.500000");

    testing_support::retype(lba, "-1");
    QTest::keyClick(lba, Qt::Key_Return);
    EXPECT_EQ(kb->text(), "1.500000");
}
