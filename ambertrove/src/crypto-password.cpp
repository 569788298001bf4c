#include "crypto-password.hpp"

#include "log.hpp"
#include "openssl-error.hpp"
#include "widgets.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QValidator>

#include <fmt/format.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace ambertrove {
namespace {

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "~!@#$%^&*()_+`-={}|[]\\:\"<>?,./";

constexpr std::string_view kFallbackAll =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()";
constexpr std::string_view kFallbackDigits = "0123456789";
constexpr std::string_view kFallbackSymbols = "!@#$%^&*()";

// More of a password than this is not shown; it would lie beyond the page's edge anyway.
constexpr qsizetype kShownCharacters = 256;

// Counts can come from anywhere in the 64-bit range, so sums and differences are formed wider.
using Wide = __int128;

std::string randomSourceError() { return lastOpenSslError("the random source reported a failure"); }

// Uniform integers from the secure random source, fetched in blocks because a long password
// needs two draws per character. 32 bits per draw: no set or password is longer than that.
class SecureRandom {
public:
    SecureRandom() = default;
    SecureRandom(const SecureRandom&) = delete;
    SecureRandom& operator=(const SecureRandom&) = delete;
    ~SecureRandom() { OPENSSL_cleanse(m_block.data(), m_block.size()); }

    // A value in [0, n) for 0 < n <= 2^32, without modulo bias: raw values below 2^32 mod n
    // are redrawn so that every remainder is backed by the same number of raw values.
    std::expected<std::uint32_t, std::string> below(std::uint64_t n) {
        const std::uint64_t reject = ((std::uint64_t(1) << 32) - n) % n;
        for (;;) {
            auto raw = next();
            if (!raw) {
                return raw;
            }
            if (*raw >= reject) {
                return static_cast<std::uint32_t>(*raw % n);
            }
        }
    }

private:
    std::expected<std::uint32_t, std::string> next() {
        if (m_used == m_block.size()) {
            if (RAND_bytes(m_block.data(), static_cast<int>(m_block.size())) != 1) {
                return std::unexpected(randomSourceError());
            }
            m_used = 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = (value << 8) | m_block[m_used++];
        }
        return value;
    }

    static_assert(kMaxPasswordLength <= std::numeric_limits<std::uint32_t>::max());
    std::array<unsigned char, 16384> m_block{};
    std::size_t m_used = m_block.size();
};

// The characters of the password in drawing order: count characters of set, each uniform over
// the set, or with repeats forbidden uniform over the ones not drawn yet (a partial shuffle,
// which is what redrawing until an unused character turns up amounts to).
std::expected<void, std::string> draw(SecureRandom& random, std::string_view set, Wide count,
                                      bool allowRepeat, std::string& out) {
    if (count <= 0) {
        return {};
    }
    const auto n = static_cast<std::uint64_t>(count);
    if (allowRepeat) {
        for (std::uint64_t i = 0; i < n; ++i) {
            auto pick = random.below(set.size());
            if (!pick) {
                return std::unexpected(pick.error());
            }
            out.push_back(set[*pick]);
        }
        return {};
    }
    std::string pool(set);
    for (std::uint64_t i = 0; i < n; ++i) {
        auto pick = random.below(pool.size() - i);
        if (!pick) {
            return std::unexpected(pick.error());
        }
        std::swap(pool[i], pool[i + *pick]);
        out.push_back(pool[i]);
    }
    return {};
}

std::int64_t clampToInt64(Wide value) {
    constexpr Wide lo = std::numeric_limits<std::int64_t>::min();
    constexpr Wide hi = std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::clamp(value, lo, hi));
}

// The field's text is a count; anything else is accepted while typing but marks the entry.
class CountValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        return input.isEmpty() || isCountText(input.toStdString()) ? Acceptable : Intermediate;
    }
};

QLineEdit* countEntry(const QString& placeholder, const QString& text) {
    QLineEdit* entry = lineEntry(placeholder);
    entry->setValidator(new CountValidator(entry));
    entry->setText(text);
    QObject::connect(entry, &QLineEdit::textChanged, entry, [entry] {
        entry->setStyleSheet(entry->hasAcceptableInput()
                                 ? QString()
                                 : QStringLiteral("QLineEdit { border: 1px solid #d9534f; }"));
    });
    return entry;
}

} // namespace

std::expected<std::string, std::string> generatePassword(std::int64_t length, std::int64_t digits,
                                                         std::int64_t symbols, bool noUpper,
                                                         bool allowRepeat) {
    const Wide letters = Wide(length) - digits - symbols;
    if (letters < 0) {
        return std::unexpected("number of digits and symbols must be less than total length");
    }
    const std::string_view letterSet = noUpper ? kLower : kLetters;
    if (!allowRepeat) {
        if (letters > Wide(letterSet.size())) {
            return std::unexpected(
                "number of letters exceeds available letters and repeats are not allowed");
        }
        if (digits > std::int64_t(kDigits.size())) {
            return std::unexpected(
                "number of digits exceeds available digits and repeats are not allowed");
        }
        if (symbols > std::int64_t(kSymbols.size())) {
            return std::unexpected(
                "number of symbols exceeds available symbols and repeats are not allowed");
        }
    }
    const Wide total =
        letters + std::max<std::int64_t>(digits, 0) + std::max<std::int64_t>(symbols, 0);
    if (total > kMaxPasswordLength) {
        return std::unexpected(
            fmt::format("password length must not exceed {} characters", kMaxPasswordLength));
    }

    SecureRandom random;
    std::string password;
    password.reserve(static_cast<std::size_t>(total));
    for (auto [set, count] : {std::pair{letterSet, letters}, std::pair{kDigits, Wide(digits)},
                              std::pair{kSymbols, Wide(symbols)}}) {
        if (auto drawn = draw(random, set, count, allowRepeat, password); !drawn) {
            return std::unexpected("failed to generate random integer: " + drawn.error());
        }
    }
    // Every order of the drawn characters equally likely (Fisher-Yates), as if each had been
    // inserted at a random position of the password built so far.
    for (std::size_t i = password.size(); i > 1; --i) {
        auto j = random.below(i);
        if (!j) {
            return std::unexpected("failed to generate random integer: " + j.error());
        }
        std::swap(password[i - 1], password[*j]);
    }
    return password;
}

std::string generateRandomString(std::int64_t length, std::int64_t digits, std::int64_t symbols) {
    const Wide rest = std::max<Wide>(Wide(length) - digits - symbols, 0);
    const Wide total =
        rest + std::max<std::int64_t>(digits, 0) + std::max<std::int64_t>(symbols, 0);
    if (total > kMaxPasswordLength) {
        return {};
    }
    std::mt19937_64 engine{std::random_device{}()};
    std::string text;
    text.reserve(static_cast<std::size_t>(total));
    auto append = [&](std::string_view set, Wide count) {
        std::uniform_int_distribution<std::size_t> pick(0, set.size() - 1);
        for (Wide i = 0; i < count; ++i) {
            text.push_back(set[pick(engine)]);
        }
    };
    append(kFallbackDigits, digits);
    append(kFallbackSymbols, symbols);
    append(kFallbackAll, rest);
    std::shuffle(text.begin(), text.end(), engine);
    return text;
}

double calcEntropy(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    std::vector<std::int64_t> counts;
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        // Generated passwords are ASCII: one byte is one character.
        std::array<std::int64_t, 128> ascii{};
        for (char c : text) {
            ++ascii[static_cast<unsigned char>(c)];
        }
        counts.assign(ascii.begin(), ascii.end());
    } else {
        std::unordered_map<char32_t, std::int64_t> perCharacter;
        const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        for (char32_t c : decoded.toUcs4()) {
            ++perCharacter[c];
        }
        for (const auto& [c, n] : perCharacter) {
            counts.push_back(n);
        }
    }
    const double length = static_cast<double>(text.size());
    double sum = 0;
    for (std::int64_t n : counts) {
        if (n > 0) {
            const double p = static_cast<double>(n) / length;
            sum += p * std::log2(p);
        }
    }
    return -length * sum;
}

bool isCountText(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t parseCount(std::string_view text) {
    if (!isCountText(text)) {
        return 0;
    }
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-') {
        text.remove_prefix(1);
    }
    // Saturate early: anything past 2^64 is beyond both limits anyway.
    constexpr Wide cap = Wide(1) << 64;
    Wide value = 0;
    for (char c : text) {
        value = std::min(value * 10 + (c - '0'), cap);
    }
    return clampToInt64(negative ? -value : value);
}

QWidget* passwordScreen(App&, QMainWindow*) {
    QLineEdit* lengthEntry = countEntry("Password Length", "16");
    QLineEdit* digitsEntry = countEntry("Number of Digits", "4");
    QLineEdit* symbolsEntry = countEntry("Number of Symbols", "4");
    auto* upperCase = new QCheckBox("Upper Case Letters");
    upperCase->setChecked(true);
    auto* repeats = new QCheckBox("Allow Reapeating Charcters");
    repeats->setChecked(true);

    auto* display = new QLabel;
    display->setObjectName("passwordDisplay");
    display->setTextFormat(Qt::PlainText);
    display->setTextInteractionFlags(Qt::NoTextInteraction);
    display->setStyleSheet("color: #999999;");
    QFont font = display->font();
    font.setPixelSize(24);
    display->setFont(font);
    // Error messages wrap; a long password is cut off at the page's edge instead of widening
    // the window.
    display->setWordWrap(true);
    display->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    QLabel* entropy = label("Entropy: 0 bits");
    // What the display stands for; Copy takes this, the display may show only its start.
    auto current = std::make_shared<QString>();

    auto generate = [=] {
        const std::int64_t length = parseCount(lengthEntry->text().toStdString());
        const std::int64_t digits = parseCount(digitsEntry->text().toStdString());
        const std::int64_t symbols = parseCount(symbolsEntry->text().toStdString());
        const auto result = generatePassword(length, digits, symbols, !upperCase->isChecked(),
                                             repeats->isChecked());
        std::string text = result.value_or(std::string());
        // Only the length: the password itself stays out of the log.
        AT_LOG("Password: {}", text.size());
        if (text.empty()) {
            text = generateRandomString(length, digits, symbols);
            AT_LOG("New Password: {}", text.size());
        }
        *current = QString::fromStdString(result ? text : result.error());
        // Laying out a very long line takes seconds, and only its start fits on the page.
        display->setText(current->size() > kShownCharacters
                             ? current->left(kShownCharacters) + QChar(0x2026)
                             : *current);
        const auto bits = static_cast<long long>(std::ceil(calcEntropy(text)));
        entropy->setText(QString("Entropy: %1 bits").arg(bits));
    };

    QPushButton* generateButton = button("Generate", generate);
    QPushButton* copyButton =
        button("Copy", [current] { QGuiApplication::clipboard()->setText(*current); });
    copyButton->setIcon(copyIcon());
    for (QLineEdit* entry : {lengthEntry, digitsEntry, symbolsEntry}) {
        QObject::connect(entry, &QLineEdit::returnPressed, generateButton, &QPushButton::click);
    }

    QWidget* page = vbox({lengthEntry, digitsEntry, symbolsEntry, upperCase, repeats, display,
                          separator(), generateButton, copyButton, entropy});
    static_cast<QBoxLayout*>(page->layout())->addStretch();
    generate();
    return page;
}

} // namespace ambertrove
