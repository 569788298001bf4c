/*
 * Converts a data size typed in one unit into every unit in the table, by way of a whole count of
 * bytes. Pressing Return in a field sends its text through bytesFromText, and the count that comes
 * back goes through unitText once for each row. The fields and dataUnits share their row index, so
 * both must keep the same order and length.
 */
#include "num-unit.hpp"

#include "num-numbers.hpp"
#include "widgets.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <memory>

namespace ambertrove {

std::optional<std::uint64_t> bytesFromText(const std::string& text, const DataUnit& unit) {
    const std::optional<double> value = numbers::readDouble(text);
    if (!value) {
        return std::nullopt;
    }
    // The limit is tested before the cast because converting a double outside the range of the
    // integer type is undefined. For 1.5 in the KiB field the product is 1.5 * 1024 = 1536.
    const double product = *value * static_cast<double>(unit.BytesPerUnit);
    constexpr double limit = 18446744073709551616.0; // 2^64
    // The negated test also refuses not-a-number.
    if (!(product >= 0 && product < limit)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(product);
}

std::string unitText(std::uint64_t bytes, const DataUnit& unit) {
    // Plain bytes skip floating point, since a double can't hold every integer above 2^53.
    if (unit.BytesPerUnit == 1) {
        return std::to_string(bytes);
    }
    const double count = static_cast<double>(bytes);
    const double factor = static_cast<double>(unit.BytesPerUnit);
    const double quotient = unit.Binary ? count * (1.0 / factor) : count / factor;
    // 1536 bytes give 1.5 KiB and go on to the decimal form, while 2048 give "2".
    if (quotient == std::trunc(quotient)) {
        return fmt::format("{:.0f}", quotient);
    }
    return numbers::fixedText(quotient, 6);
}

QWidget* unitScreen(App&, QMainWindow*) {
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    // Each handler holds the shared pointer, so the array outlives this function.
    auto fields = std::make_shared<std::array<QLineEdit*, std::size(dataUnits)>>();
    for (std::size_t row = 0; row < fields->size(); ++row) {
        QLineEdit* entry = lineEntry();
        (*fields)[row] = entry;
        grid->addWidget(label(dataUnits[row].Label), static_cast<int>(row), 0);
        grid->addWidget(entry, static_cast<int>(row), 1);
    }
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->addWidget(table);
    layout->addStretch(1);

    for (std::size_t row = 0; row < fields->size(); ++row) {
        QLineEdit* entry = (*fields)[row];
        QObject::connect(entry, &QLineEdit::returnPressed, entry, [fields, row, entry] {
            const auto bytes = bytesFromText(entry->text().toStdString(), dataUnits[row]);
            if (!bytes) {
                return; // not a byte count: leave every field as it is
            }
            for (std::size_t i = 0; i < fields->size(); ++i) {
                (*fields)[i]->setText(QString::fromStdString(unitText(*bytes, dataUnits[i])));
            }
        });
    }
    return root;
}

} // namespace ambertrove
