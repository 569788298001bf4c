/*
 * Works out intravenous infusion figures from typed entries and shows them on a page. calcDripRate
 * takes texts and returns texts without touching a widget: it parses the entries, classifies the
 * dose type, checks the inputs which that kind needs, converts the dose unit to the drug unit and
 * ends with either a volume to give or a rate. DripPage holds the widgets, copies their contents
 * into DripInputs and writes the DripResult back. Nothing is recalculated while the user types;
 * the work starts with the Calculate button.
 */
#include "num-drip-rate.hpp"

#include "num-numbers.hpp"
#include "widgets.hpp"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace ambertrove {
namespace drip {
namespace {

// Used to bring a weight in pounds to kilograms before any dose formula sees it: 150 pounds become
// 68.0388, logged as 68.04.
constexpr double kilogramsPerPound = 0.453592;

// Each byte passes through unsigned char because std::tolower is undefined for negative values,
// which a plain char may hold for non-ASCII text.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Decides which entries calcDripRate insists on and which formula it applies. The two weight kinds
// multiply the dose by kilograms of body weight; None also covers the blank rows of the dose
// drop-down.
enum class DoseKind { None, Rate, WeightRate, Dose, WeightDose, VolumeOverTime };

// The comparison is exact, upper and lower case included, so every dose type offered by DripPage
// has to appear here in the same spelling. One that is missing ends as None and gives the
// unsupported dose type message.
DoseKind doseKind(const std::string& type) {
    static const std::initializer_list<std::pair<const char*, DoseKind>> kinds = {
        {"mg/hr", DoseKind::Rate},
        {"mg/min", DoseKind::Rate},
        {"MCG/hr", DoseKind::Rate},
        {"MCG/min", DoseKind::Rate},
        {"units/hr", DoseKind::Rate},
        {"units/min", DoseKind::Rate},
        {"mg/kg/hr", DoseKind::WeightRate},
        {"mg/kg/min", DoseKind::WeightRate},
        {"MCG/kg/hr", DoseKind::WeightRate},
        {"MCG/kg/min", DoseKind::WeightRate},
        {"units/kg/hr", DoseKind::WeightRate},
        {"units/kg/min", DoseKind::WeightRate},
        {"mg DOSE", DoseKind::Dose},
        {"MCG DOSE", DoseKind::Dose},
        {"units DOSE", DoseKind::Dose},
        {"mg/kg DOSE", DoseKind::WeightDose},
        {"MCG/kg DOSE", DoseKind::WeightDose},
        {"units/kg DOSE", DoseKind::WeightDose},
        {"HOURS", DoseKind::VolumeOverTime},
        {"MINUTES", DoseKind::VolumeOverTime},
    };
    for (const auto& [name, kind] : kinds) {
        if (type == name) {
            return kind;
        }
    }
    return DoseKind::None;
}

// Picks one of the three values by unit name, already in lower case. The 0 for another name makes
// the product in getConversionFactor 0, which marks the pair as not convertible.
double unitValue(const std::string& unit, double mg, double mcg, double grams) {
    if (unit == "mg") {
        return mg;
    }
    if (unit == "mcg") {
        return mcg;
    }
    if (unit == "grams") {
        return grams;
    }
    return 0;
}

} // namespace

double getConversionFactor(const std::string& drugUnit, const std::string& doseUnit) {
    const std::string from = lower(drugUnit);
    const std::string to = lower(doseUnit);
    // Equal names have to be settled before the test for "units" below, which would otherwise turn
    // units against units into 0.
    if (from == to) {
        return 1;
    }
    if (from == "units" || to == "units") {
        return 0;
    }
    // Goes through milligrams: the first factor is milligrams per drug unit, the second dose units
    // per milligram. Grams to mcg is 1000 * 1000 = 1000000; mcg to mg is 0.001 * 1 = 0.001.
    return unitValue(from, 1, 0.001, 1000) * unitValue(to, 1, 1000, 0.001);
}

// A missing or malformed entry becomes 0 and so fails the "> 0" checks of calcDripRate in the same
// way as a typed zero.
double parseFloat(const std::string& text) { return numbers::readDouble(text).value_or(0); }

std::string formatFloat(double value, int decimals) { return numbers::fixedText(value, decimals); }

DripResult calcDripRate(const DripInputs& in) {
    DripResult out;
    const double amount = parseFloat(in.DrugAmount);
    const double volume = parseFloat(in.Volume);
    const double dose = parseFloat(in.Dose);
    double weight = parseFloat(in.Weight);
    const double dripSet = parseFloat(in.DripSet);
    if (in.WeightUnit == "Pounds") {
        weight *= kilogramsPerPound;
    }
    // The weight is logged whenever it is positive, even for dose types that do not use it.
    if (weight > 0) {
        out.Log += "Weight (kg): " + formatFloat(weight, 2) + "\n";
    }
    // A zero volume makes this infinite or not-a-number. That value goes nowhere: the ratio is
    // guarded below, and the kinds that divide by the concentration return early unless amount and
    // volume are positive.
    const double concentration = amount / volume;
    // The ratio needs only these two entries, so it is filled in even when a later check stops the
    // calculation: 400 mg in 250 ML gives "1.600" and "mg/ml".
    if (amount > 0 && volume > 0) {
        out.RatioUnit = lower(in.DrugUnit) + "/ml";
        out.Ratio = formatFloat(concentration, 3);
    }

    const DoseKind kind = doseKind(in.DoseType);
    switch (kind) {
    case DoseKind::None:
        out.Log += "Error: Unsupported dose type.\n";
        return out;
    case DoseKind::Rate:
    case DoseKind::Dose:
        // Written as a negated "> 0" so that not-a-number, which readDouble accepts as a word, is
        // refused as well; a test for "<= 0" would let it through.
        if (!(amount > 0 && volume > 0 && dose > 0)) {
            out.Log += "Error: Invalid input for drug, volume, or dose.\n";
            return out;
        }
        break;
    case DoseKind::WeightRate:
    case DoseKind::WeightDose:
        if (!(amount > 0 && volume > 0 && dose > 0 && weight > 0)) {
            out.Log += "Error: Invalid input for drug, volume, dose, or weight.\n";
            return out;
        }
        break;
    // Here the dose entry holds a duration, so neither the drug amount nor the weight is required.
    case DoseKind::VolumeOverTime:
        if (!(volume > 0 && dose > 0)) {
            out.Log += "Error: Invalid input for volume or dose.\n";
            return out;
        }
        break;
    }

    // "MINUTES" does not contain "/min"; it gets its own factor of 60 in the branch below.
    const bool perMinute = in.DoseType.find("/min") != std::string::npos;
    double rate = 0; // ML per hour
    if (kind == DoseKind::VolumeOverTime) {
        // 1000 ML over 8 HOURS is 125 ML per hour; 50 ML over 30 MINUTES is 50 / 30 * 60 = 100.
        rate = volume / dose;
        if (in.DoseType == "MINUTES") {
            rate *= 60;
        }
    } else {
        // The dose unit is the text before the first separator: "mg DOSE" is cut at the space,
        // while "mg/kg DOSE" and "MCG/kg/min" are cut at the first slash, leaving "mg" and "MCG".
        const std::size_t cut = in.DoseType.find(kind == DoseKind::Dose ? ' ' : '/');
        const double factor =
            getConversionFactor(lower(in.DrugUnit), lower(in.DoseType.substr(0, cut)));
        if (!(factor > 0)) {
            return out; // a mass dose for a drug in units, or the reverse
        }
        // Dose units in one ML of solution. With 400 mg in 250 ML and 5 MCG/kg/min for 80 kg, this
        // is 1000 * 1.6 = 1600, so the rate is 80 * 5 / 1600 = 0.25 ML per minute, or 15 ML per
        // hour after the factor of 60.
        const double perMl = factor * concentration;
        switch (kind) {
        case DoseKind::Dose:
            // A single dose has a volume but no rate, so the infusion and manual texts stay empty:
            // 80 mg at 1.6 mg per ML is "50.00".
            out.Administer = formatFloat(dose / perMl, 2);
            return out;
        case DoseKind::WeightDose:
            out.Administer = formatFloat(weight * dose / perMl, 2);
            return out;
        case DoseKind::Rate:
            rate = dose / perMl;
            break;
        // Only WeightRate arrives here, as None has returned earlier and VolumeOverTime took the
        // other branch.
        default:
            rate = weight * dose / perMl;
            break;
        }
        if (perMinute) {
            rate *= 60;
        }
    }
    out.InfusionRate = formatFloat(rate, 2);
    if (dripSet > 0) {
        // Drops per ML times ML per hour, divided by 60, gives drops per minute. 15 ML per hour
        // through a set of 10 is 2.5, shown as "2" because ties go to the even digit; anything
        // under one drop reads "< 1" rather than a rounded 0 or 1.
        const double drops = dripSet * rate / 60;
        out.ManualRate = drops < 1 ? "< 1" : formatFloat(drops, 0);
    }
    return out;
}

} // namespace drip

namespace {

// The options go in before the initial one is chosen, since a box that is not editable can only
// select a text it already holds.
QComboBox* select(std::initializer_list<const char*> options, const char* initial) {
    auto* box = new QComboBox;
    box->setPlaceholderText("(Select one)");
    for (const char* option : options) {
        box->addItem(option);
    }
    box->setCurrentText(initial);
    return box;
}

// The member initialisers create every widget as soon as a DripPage is made; tcpDripRate then
// places them in the layout. The struct itself deletes none of them.
struct DripPage {
    QLineEdit* amount = lineEntry();
    QLineEdit* volume = lineEntry();
    QLineEdit* dose = lineEntry();
    QLineEdit* weight = lineEntry();
    QComboBox* drugUnit = select({"mg", "MCG", "grams", "units"}, "mg");
    QComboBox* volumeUnit = select({"ML"}, "ML");
    QComboBox* doseType = select({"mg/hr",       "mg/min",       "mg DOSE",       "",
                                  "mg/kg/hr",    "mg/kg/min",    "mg/kg DOSE",    "",
                                  "MCG/hr",      "MCG/min",      "MCG DOSE",      "",
                                  "MCG/kg/hr",   "MCG/kg/min",   "MCG/kg DOSE",   "",
                                  "units/hr",    "units/min",    "units DOSE",    "",
                                  "units/kg/hr", "units/kg/min", "units/kg DOSE", "",
                                  "HOURS",       "MINUTES"},
                                 "mg/hr");
    QComboBox* weightUnit = select({"Kilograms", "Pounds"}, "Kilograms");
    QComboBox* dripSet = select({"10", "15", "20", "60"}, "10");

    QLineEdit* ratio = lineEntry();
    QLineEdit* infusion = lineEntry();
    QLineEdit* manual = lineEntry();
    QLineEdit* administer = lineEntry();
    QComboBox* ratioUnit = select({"mg/ml"}, "mg/ml");
    QComboBox* infusionUnit = select({"ML/hr", "ML/min"}, "ML/hr");
    QComboBox* manualUnit = select({"gtts/min"}, "gtts/min");
    QComboBox* administerUnit = select({"ML"}, "ML");
    QPlainTextEdit* log = multiLineEntry();

    void clearResults() {
        for (QLineEdit* e : {ratio, infusion, manual, administer}) {
            e->clear();
        }
        // InfusionRate is given per hour, so the unit returns to match it.
        infusionUnit->setCurrentText("ML/hr");
        log->clear();
    }

    // Empties the typed entries and the results; the drop-downs for drug unit, dose type, weight
    // unit and drip set keep their selection.
    void reset() {
        for (QLineEdit* e : {amount, volume, dose, weight}) {
            e->clear();
        }
        clearResults();
    }

    // Clearing first matters most for the infusion entry, which is written below only when there
    // is a rate; without it an earlier rate would stay beside a new error message.
    void calculate() {
        clearResults();
        // The values are matched to DripInputs by position, and all are strings, so a swapped pair
        // would still compile.
        const drip::DripResult r = drip::calcDripRate({
            amount->text().toStdString(),
            volume->text().toStdString(),
            dose->text().toStdString(),
            weight->text().toStdString(),
            drugUnit->currentText().toStdString(),
            doseType->currentText().toStdString(),
            weightUnit->currentText().toStdString(),
            dripSet->currentText().toStdString(),
        });
        const int unitIndex = ratioUnit->findText(QString::fromStdString(r.RatioUnit));
        if (!r.RatioUnit.empty() && unitIndex >= 0) {
            ratioUnit->setCurrentIndex(unitIndex);
        }
        ratio->setText(QString::fromStdString(r.Ratio));
        if (!r.InfusionRate.empty()) {
            infusion->setText(QString::fromStdString(r.InfusionRate));
            infusionUnit->setCurrentText("ML/hr");
        }
        manual->setText(QString::fromStdString(r.ManualRate));
        administer->setText(QString::fromStdString(r.Administer));
        log->setPlainText(QString::fromStdString(r.Log));
    }
};

QWidget* cell(const char* title, QWidget* a, QWidget* b) { return vbox({label(title), a, b}); }

// Fills row by row: cell i goes to row i / 3 and column i % 3, so five cells make one full row and
// one of two.
QWidget* threeColumns(std::initializer_list<QWidget*> cells) {
    auto* holder = new QWidget;
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    int i = 0;
    for (QWidget* c : cells) {
        grid->addWidget(c, i / 3, i % 3, Qt::AlignTop);
        ++i;
    }
    return holder;
}

} // namespace

// Both button handlers capture the shared pointer by value, which keeps the DripPage alive after
// this function returns.
QWidget* tcpDripRate(App&, QMainWindow*) {
    auto page = std::make_shared<DripPage>();
    setMinimumRows(page->log, 10); // room for at least ten rows of the log
    passTabOn(page->log);

    return vbox({
        threeColumns({
            cell("Drug Amount", page->amount, page->drugUnit),
            cell("Volume of Solution", page->volume, page->volumeUnit),
            cell("Dose Ordered", page->dose, page->doseType),
            cell("Patient Weight", page->weight, page->weightUnit),
            cell("Dripset (Drops/ML)", page->dripSet, label("")),
        }),
        hbox({button("Calculate", [page] { page->calculate(); }),
              button("Reset", [page] { page->reset(); })}),
        threeColumns({
            cell("Ratio", page->ratio, page->ratioUnit),
            cell("Infusion Rate", page->infusion, page->infusionUnit),
            cell("Manual Rate", page->manual, page->manualUnit),
            cell("Administer", page->administer, page->administerUnit),
        }),
        page->log,
    });
}

} // namespace ambertrove
