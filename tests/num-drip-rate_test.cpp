/*
 * Checks an infusion calculator first through its plain functions and then through the Qt page
 * built on it. The function tests pass strings in and compare the returned strings exactly, so
 * rounding, blank results and log wording are pinned. The page test types an order that the table
 * also holds and expects the same ratio, rates and log line. It runs as one sequence whose later
 * steps rely on text and selections left by earlier ones, so its order matters.
 */
#include "num-drip-rate.hpp"

#include "support/num-page-support.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace ambertrove;
using drip::calcDripRate;
using drip::DripInputs;

namespace {

DripInputs order(const char* amount, const char* volume, const char* doseType, const char* dose,
                 const char* weight, const char* dripSet) {
    // The initializer follows the member order of DripInputs, not the argument order: dose and
    // weight come before the units. The members are filled by position with strings, so a swap
    // would still compile. A test that needs another drug or weight unit overwrites that member
    // afterwards.
    return {amount, volume, dose, weight, "mg", doseType, "Kilograms", dripSet};
}

} // namespace

TEST(DripRate, WorkedExamples) {
    // An empty string means the result stays blank. Second row traced: 5 mcg x 70 kg x 60 min is
    // 21 mg/hr, divided by 1.6 mg/ml is 13.125 ML/hr, and times 10 drops / 60 is about 2.19 drops
    // a minute, shown as 2.
    const struct {
        DripInputs in;
        // Needs only amount and volume, so it survives a later failure: the row with dose -1 still
        // expects 1.000.
        const char* ratio;
        // For HOURS and MINUTES this is volume over time, 1000 / 8 = 125.00, so a missing drug
        // amount is no error there.
        const char* infusion;
        // Whole drops a minute: 125 ML/hr x 15 / 60 = 31.25 gives 31. A rate of 0.5 reads "< 1"
        // instead of rounding to 0, and a drip set that is no number blanks this result alone.
        const char* manual;
        // Filled by the DOSE types in place of the two rates: 1000 MCG is 1 mg, and at 2 mg/ml
        // that is 0.50.
        const char* administer;
        const char* log;
    } cases[] = {
        {order("250", "250", "mg/hr", "5", "", "60"), "1.000", "5.00", "5", "", ""},
        // 13.125 ML/hr is an exact tie and goes to the even digit.
        {order("400", "250", "MCG/kg/min", "5", "70", "10"), "1.600", "13.12", "2", "",
         "Weight (kg): 70.00\n"},
        {order("", "1000", "HOURS", "8", "", "15"), "", "125.00", "31", "", ""},
        {order("", "1000", "MINUTES", "480", "", "20"), "", "125.00", "42", "", ""},
        {order("500", "10", "mg DOSE", "125", "", "10"), "50.000", "", "", "2.50", ""},
        {order("500", "10", "mg/kg DOSE", "2", "80", "10"), "50.000", "", "", "3.20",
         "Weight (kg): 80.00\n"},
        {order("1", "1", "grams DOSE", "1", "", "10"), "1.000", "", "", "", // no such dose type
         "Error: Unsupported dose type.\n"},
        {order("2", "1", "MCG DOSE", "1000", "", "10"), "2.000", "", "", "0.50", ""},
        {order("1", "2", "mg/hr", "0.25", "", "60"), "0.500", "0.50", "< 1", "", ""},
        {order("1", "1", "mg/hr", "1", "", "abc"), "1.000", "1.00", "", "", ""},
        {order("250", "250", "", "5", "", "10"), "1.000", "", "", "",
         "Error: Unsupported dose type.\n"},
        {order("250", "250", "mg/kg/hr", "5", "", "10"), "1.000", "", "", "",
         "Error: Invalid input for drug, volume, dose, or weight.\n"},
        {order("250", "", "mg/hr", "5", "", "10"), "", "", "", "",
         "Error: Invalid input for drug, volume, or dose.\n"},
        {order("250", "250", "HOURS", "-1", "", "10"), "1.000", "", "", "",
         "Error: Invalid input for volume or dose.\n"},
    };
    for (const auto& c : cases) {
        const drip::DripResult r = calcDripRate(c.in);
        const std::string what = c.in.DoseType + " " + c.in.Dose;
        EXPECT_EQ(r.Ratio, c.ratio) << what;
        EXPECT_EQ(r.InfusionRate, c.infusion) << what;
        EXPECT_EQ(r.ManualRate, c.manual) << what;
        EXPECT_EQ(r.Administer, c.administer) << what;
        EXPECT_EQ(r.Log, c.log) << what;
    }
}

TEST(DripRate, UnitsAndWeights) {
    DripInputs pounds = order("", "", "HOURS", "", "154", "10");
    pounds.WeightUnit = "Pounds";
    // 154 pounds at about 0.4536 kg each is 69.85; dividing by a rounded 2.2 would give 70.00 and
    // fail. The weight is logged before volume and dose are checked, even though HOURS does not
    // use it.
    EXPECT_EQ(calcDripRate(pounds).Log,
              "Weight (kg): 69.85\nError: Invalid input for volume or dose.\n");

    // A drug in units cannot take a dose by mass: the ratio alone, and no error line.
    DripInputs units = order("100", "100", "mg/hr", "5", "", "10");
    units.DrugUnit = "units";
    const drip::DripResult r = calcDripRate(units);
    EXPECT_EQ(r.Ratio, "1.000");
    EXPECT_EQ(r.RatioUnit, "units/ml");
    EXPECT_EQ(r.InfusionRate, "");
    EXPECT_EQ(r.Log, "");

    // The factor multiplies an amount in the first unit to give the second. Zero means no
    // conversion exists, as between units and mass or with an empty name.
    EXPECT_EQ(drip::getConversionFactor("grams", "mg"), 1000);
    EXPECT_EQ(drip::getConversionFactor("mg", "mcg"), 1000);
    EXPECT_DOUBLE_EQ(drip::getConversionFactor("MCG", "mg"), 0.001);
    EXPECT_EQ(drip::getConversionFactor("units", "units"), 1);
    EXPECT_EQ(drip::getConversionFactor("units", "mg"), 0);
    EXPECT_EQ(drip::getConversionFactor("mg", ""), 0);
    EXPECT_EQ(drip::formatFloat(2.5, 0), "2");
    // A comma makes the whole text invalid, which yields 0 rather than the leading 1.
    EXPECT_EQ(drip::parseFloat("1,5"), 0);
}

TEST(DripRatePage, CalculateFillsTheResultsAndResetEmptiesThem) {
    App app;
    // Declared after app, so the page is destroyed first. It gets no parent, which leaves the
    // unique_ptr as its owner.
    std::unique_ptr<QWidget> page(tcpDripRate(app, nullptr));
    ASSERT_NE(page, nullptr);
    const auto entry = [&](const char* name) {
        return testing_support::widgetAfterLabel(page.get(), name);
    };
    const auto choice = [&](const char* name) {
        return testing_support::widgetAfterLabel<QComboBox>(page.get(), name);
    };
    for (const char* name : {"Drug Amount", "Volume of Solution", "Dose Ordered", "Patient Weight",
                             "Ratio", "Infusion Rate", "Manual Rate", "Administer"}) {
        ASSERT_NE(entry(name), nullptr) << name;
        ASSERT_NE(choice(name), nullptr) << name;
        EXPECT_EQ(choice(name)->placeholderText(), "(Select one)");
    }
    ASSERT_NE(choice("Dripset (Drops/ML)"), nullptr);
    EXPECT_EQ(choice("Drug Amount")->currentText(), "mg");
    // Separators count as items, so this is more than the number of dose types.
    EXPECT_EQ(choice("Dose Ordered")->count(), 26);
    EXPECT_EQ(choice("Dose Ordered")->currentText(), "mg/hr");
    EXPECT_EQ(choice("Dripset (Drops/ML)")->currentText(), "10");
    auto* log = page->findChild<QPlainTextEdit*>();
    ASSERT_NE(log, nullptr);

    QTest::keyClicks(entry("Drug Amount"), "400");
    QTest::keyClicks(entry("Volume of Solution"), "250");
    QTest::keyClicks(entry("Dose Ordered"), "5");
    QTest::keyClicks(entry("Patient Weight"), "70");
    choice("Dose Ordered")->setCurrentText("MCG/kg/min");
    EXPECT_TRUE(entry("Ratio")->text().isEmpty()); // only Calculate reads the inputs
    // Calculate must put this back to ML/hr, or the number would stand beside the wrong unit.
    choice("Infusion Rate")->setCurrentText("ML/min");
    QTest::mouseClick(testing_support::findByText<QPushButton>(page.get(), "Calculate"),
                      Qt::LeftButton);
    EXPECT_EQ(entry("Ratio")->text(), "1.600");
    EXPECT_EQ(entry("Infusion Rate")->text(), "13.12");
    EXPECT_EQ(choice("Infusion Rate")->currentText(), "ML/hr");
    EXPECT_EQ(entry("Manual Rate")->text(), "2");
    EXPECT_EQ(log->toPlainText(), "Weight (kg): 70.00\n");

    // Calculating again starts from empty results and an empty log.
    choice("Dose Ordered")->setCurrentIndex(3); // a separator
    QTest::mouseClick(testing_support::findByText<QPushButton>(page.get(), "Calculate"),
                      Qt::LeftButton);
    EXPECT_TRUE(entry("Infusion Rate")->text().isEmpty());
    // A single weight line shows the log was cleared; appending would have left two.
    EXPECT_EQ(log->toPlainText(), "Weight (kg): 70.00\nError: Unsupported dose type.\n");

    QTest::mouseClick(testing_support::findByText<QPushButton>(page.get(), "Reset"),
                      Qt::LeftButton);
    for (const char* name : {"Drug Amount", "Volume of Solution", "Dose Ordered", "Patient Weight",
                             "Ratio", "Infusion Rate"}) {
        EXPECT_TRUE(entry(name)->text().isEmpty()) << name;
    }
    EXPECT_TRUE(log->toPlainText().isEmpty());
    EXPECT_EQ(choice("Dose Ordered")->currentIndex(), 3); // selections stay
}
