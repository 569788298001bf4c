#include "text-base64.hpp"

#include "file-drop.hpp"

#include "large-text.hpp"
#include "latest-pass.hpp"
#include "widgets.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QTextOption>

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace ambertrove {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that each three input bytes cost two lookups.
constexpr auto pairs = [] {
    std::array<char, 2 * 4096> table{};
    for (std::size_t v = 0; v < 4096; ++v) {
        table[2 * v] = alphabet[v >> 6];
        table[2 * v + 1] = alphabet[v & 63];
    }
    return table;
}();

constexpr std::uint32_t notInAlphabet = 0x100;
constexpr std::uint32_t lineBreak = 0x200;

// Six-bit value of each byte, or one of the flags above.
constexpr auto values = [] {
    std::array<std::uint32_t, 256> table{};
    table.fill(notInAlphabet);
    for (std::size_t k = 0; k < alphabet.size(); ++k) {
        table[static_cast<unsigned char>(alphabet[k])] = static_cast<std::uint32_t>(k);
    }
    table['\r'] = lineBreak;
    table['\n'] = lineBreak;
    return table;
}();

// The six-bit value of each byte in its place in a group of four (shifted[k] for the k-th
// character), or notSixBits for anything outside the alphabet.
constexpr std::uint32_t notSixBits = 0xFF000000;
constexpr auto shifted = [] {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t v = values[b];
            tables[k][b] = v < 64 ? v << (6 * (3 - k)) : notSixBits;
        }
    }
    return tables;
}();

std::size_t encodedLength(std::size_t bytes) {
    return bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1);
}

void encodeGroups(const unsigned char* in, std::size_t groups, char* o) {
    for (; groups > 0; --groups, in += 3, o += 4) {
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(o, &pairs[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &pairs[2 * (v & 0xFFF)], 2);
    }
}

// The last one or two bytes as two or three characters, without padding.
void encodeTail(const unsigned char* in, std::size_t rest, char* o) {
    if (rest == 0) {
        return;
    }
    std::uint32_t v = std::uint32_t{in[0]} << 16;
    if (rest == 2) {
        v |= std::uint32_t{in[1]} << 8;
    }
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) {
        o[2] = alphabet[(v >> 6) & 63];
    }
}

std::unexpected<std::string> illegalAt(std::size_t offset) {
    return std::unexpected(fmt::format("illegal base64 data at input byte {}", offset));
}

} // namespace

std::string base64Encode(std::string_view data) {
    std::string out;
    // The size is returned as computed: GCC 12 hands the callback the capacity, not the size.
    const std::size_t size = encodedLength(data.size());
    out.resize_and_overwrite(size, [&](char* o, std::size_t) {
        const auto* in = reinterpret_cast<const unsigned char*>(data.data());
        encodeGroups(in, data.size() / 3, o);
        encodeTail(in + data.size() / 3 * 3, data.size() % 3, o + data.size() / 3 * 4);
        return size;
    });
    return out;
}

std::string base64EncodeLines(std::string_view data, std::size_t width) {
    if (width == 0 || width % 4 != 0) {
        return breakLines(base64Encode(data), width);
    }
    const std::size_t chars = encodedLength(data.size());
    const std::size_t size = chars + (chars == 0 ? 0 : (chars - 1) / width);
    const std::size_t lineBytes = width / 4 * 3;
    std::string out;
    out.resize_and_overwrite(size, [&](char* o, std::size_t) {
        const auto* in = reinterpret_cast<const unsigned char*>(data.data());
        std::size_t left = data.size();
        // Whole lines with a line feed after each, unless nothing follows.
        while (left > lineBytes) {
            encodeGroups(in, width / 4, o);
            o[width] = '\n';
            o += width + 1;
            in += lineBytes;
            left -= lineBytes;
        }
        encodeGroups(in, left / 3, o);
        encodeTail(in + left / 3 * 3, left % 3, o + left / 3 * 4);
        return size;
    });
    return out;
}

std::expected<std::string, std::string> base64Decode(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string out;
    std::size_t written = 0;
    std::size_t failedAt = 0;
    bool failed = false;
    out.resize_and_overwrite(n / 4 * 3 + 3, [&](char* buffer, std::size_t) {
        auto* o = reinterpret_cast<unsigned char*>(buffer);
        std::size_t i = 0;
        while (true) {
            // Whole groups of four alphabet characters take the short way. Each group stores
            // four bytes, the last of them overwritten by the next group or cut off at the end
            // (the buffer has room for it).
            while (i + 4 <= n) {
                const std::uint32_t v = shifted[0][s[i]] | shifted[1][s[i + 1]] |
                                        shifted[2][s[i + 2]] | shifted[3][s[i + 3]];
                if ((v & notSixBits) != 0) {
                    break;
                }
                const std::uint32_t bytes =
                    std::endian::native == std::endian::little ? std::byteswap(v << 8) : v << 8;
                std::memcpy(o, &bytes, 4);
                o += 3;
                i += 4;
            }
            // One group across line breaks, or the end of the input.
            std::uint32_t v = 0;
            int got = 0;
            std::size_t first = 0;
            while (got < 4 && i < n) {
                const std::uint32_t x = values[s[i]];
                if (x == lineBreak) {
                    ++i;
                    continue;
                }
                if (x == notInAlphabet) {
                    // Padding, as nearly every encoder writes it, ends the text: "=" after three
                    // characters of a group, "==" after two, then only line breaks.
                    if (s[i] == '=' && (got == 2 || got == 3)) {
                        std::size_t j = i;
                        int pads = 0;
                        while (j < n && (s[j] == '=' || values[s[j]] == lineBreak)) {
                            pads += s[j] == '=' ? 1 : 0;
                            ++j;
                        }
                        if (j == n && pads == 4 - got) {
                            i = n;
                            break;
                        }
                        failedAt = j < n && pads <= 4 - got ? j : i;
                    } else {
                        failedAt = i;
                    }
                    failed = true;
                    return std::size_t{0};
                }
                if (got == 0) {
                    first = i;
                }
                v = (v << 6) | x;
                ++got;
                ++i;
            }
            if (got == 4) {
                o[0] = static_cast<unsigned char>(v >> 16);
                o[1] = static_cast<unsigned char>(v >> 8);
                o[2] = static_cast<unsigned char>(v);
                o += 3;
                continue;
            }
            if (got == 1) {
                failed = true;
                failedAt = first;
                return std::size_t{0};
            }
            // Two or three characters carry one or two bytes; the leftover bits are dropped.
            if (got == 2) {
                *o++ = static_cast<unsigned char>(v >> 4);
            } else if (got == 3) {
                *o++ = static_cast<unsigned char>(v >> 10);
                *o++ = static_cast<unsigned char>(v >> 2);
            }
            written = static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(buffer));
            return written;
        }
    });
    if (failed) {
        return illegalAt(failedAt);
    }
    return out;
}

std::string breakLines(std::string_view text, std::size_t width) {
    if (width == 0 || text.size() <= width) {
        return std::string(text);
    }
    const std::size_t breaks = (text.size() - 1) / width;
    std::string out;
    const std::size_t size = text.size() + breaks;
    out.resize_and_overwrite(size, [&](char* o, std::size_t) {
        const char* in = text.data();
        std::size_t left = text.size();
        while (left > width) {
            std::memcpy(o, in, width);
            o[width] = '\n';
            o += width + 1;
            in += width;
            left -= width;
        }
        std::memcpy(o, in, left);
        return size;
    });
    return out;
}

Base64View base64Convert(std::string_view input, bool encode) {
    if (encode) {
        return {base64EncodeLines(input, 40), input.size(), encodedLength(input.size())};
    }
    auto decoded = base64Decode(input);
    if (!decoded) {
        return {std::move(decoded.error()), input.size(), 0};
    }
    const std::size_t length = decoded->size();
    return {std::move(*decoded), input.size(), length};
}

QWidget* base64Screen(App&, QMainWindow*) {
    auto* encode = new QRadioButton("Encode");
    auto* decode = new QRadioButton("Decode");
    auto* lengths = label("");
    QWidget* top = hbox({encode, decode, lengths});
    static_cast<QHBoxLayout*>(top->layout())->addStretch(1);
    auto* mode = new QButtonGroup(top);
    mode->addButton(encode);
    mode->addButton(decode);
    encode->setChecked(true);

    auto* input = multiLineEntry("Enter text to encode/decode");
    auto* output = multiLineEntry("Output will appear here");
    passTabOn(output);
    keepTabAsData(input);
    output->setWordWrapMode(QTextOption::WrapAnywhere);
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(input);
    split->addWidget(output);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({1, 1});
    split->setChildrenCollapsible(false);

    QWidget* page = border(top, nullptr, nullptr, nullptr, split);
    // Converting takes a few nanoseconds a byte; a pasted file is converted on the background
    // pool and its result laid out there too.
    auto* pass = new LatestPass(page, 10);
    const auto update = [=] {
        const QString text = entryText(input);
        const bool encoding = encode->isChecked();
        const auto compute = [text, encoding] {
            const Base64View view = base64Convert(text.toStdString(), encoding);
            return std::make_pair(
                QString::fromStdString(view.Output),
                QString::fromStdString(fmt::format("Input length: {}, Output length: {}",
                                                   view.InputLength, view.OutputLength)));
        };
        pass->run(static_cast<std::size_t>(text.size()), compute,
                  [output, lengths](const std::pair<QString, QString>& shown) {
                      setEntryText(output, shown.first);
                      lengths->setText(shown.second);
                  });
    };
    QObject::connect(input, &QPlainTextEdit::textChanged, page, update);
    readsTextOnChange(input);
    // One toggle signal per change of mode: the Encode button turns on or off.
    QObject::connect(encode, &QRadioButton::toggled, page, update);
    loadTextOnDrop(page, input, [lengths](const QString& reason) {
        if (!reason.isEmpty()) {
            lengths->setText(reason);
        }
    });
    return page;
}

} // namespace ambertrove
