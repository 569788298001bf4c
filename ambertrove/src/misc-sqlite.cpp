/*
 * Shows raw header fields of a SQLite database without using the SQLite library. parseSQLite reads
 * the file in order: first the 100-byte database header, then page after page, decoding only the
 * b-tree header at the start of a page. The bytes go from readChunk through a Reader into a plain
 * struct and from there into report text; a failure after the database header is appended to the
 * report gathered so far. sqliteScreen puts a path field and buttons in front of this and
 * remembers a path that was browsed to or dropped.
 */
#include "misc-sqlite.hpp"

#include "file-drop.hpp"

#include "utils.hpp"
#include "widgets.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <vector>

namespace ambertrove {
namespace {

constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kPageHeaderSize = 12;

// Reads big-endian fields one after another.
class Reader {
public:
    // Keeps only the pointer and has no length, so the buffer must outlive the reader and hold all
    // the bytes that will be read.
    explicit Reader(const unsigned char* data) : m_data(data) {}
    std::uint8_t u8() { return m_data[m_at++]; }
    std::uint16_t u16() {
        // The bytes 0x10 0x00 give 0x1000, which is 4096, whatever the machine's own byte order.
        const auto v = static_cast<std::uint16_t>((m_data[m_at] << 8) | m_data[m_at + 1]);
        m_at += 2;
        return v;
    }
    std::uint32_t u32() {
        // Widened before shifting, because a top byte of 0x80 or more shifted by 24 would not fit
        // in an int.
        const std::uint32_t v = (std::uint32_t{m_data[m_at]} << 24) |
                                (std::uint32_t{m_data[m_at + 1]} << 16) |
                                (std::uint32_t{m_data[m_at + 2]} << 8) | m_data[m_at + 3];
        m_at += 4;
        return v;
    }
    template <std::size_t N, typename T> void bytes(std::array<T, N>& out) {
        // N is the element count but serves as a byte count, so T must be one byte wide.
        std::memcpy(out.data(), m_data + m_at, N);
        m_at += N;
    }

private:
    const unsigned char* m_data;
    std::size_t m_at = 0;
};

SQLiteFileHeader decodeFileHeader(const unsigned char* data) {
    Reader r(data);
    SQLiteFileHeader h;
    // The order of the reads is the file layout, so none may be moved. With the format's 16-byte
    // magic string and 20 reserved bytes they add up to 16 + 8 + 48 + 20 + 8 = 100, which is
    // kHeaderSize.
    r.bytes(h.MagicHeaderString);
    h.PageSize = r.u16();
    h.WriteVersion = r.u8();
    h.ReadVersion = r.u8();
    h.PageReservedBytes = r.u8();
    h.MaxPayload = r.u8();
    h.MinPayload = r.u8();
    h.LeafPayload = r.u8();
    h.ChangeCounter = r.u32();
    h.PageCount = r.u32();
    h.FirstFreelistTrunkPage = r.u32();
    h.FreelistPageCount = r.u32();
    h.SchemaCookie = r.u32();
    h.SchemaFormat = r.u32();
    h.DefaultPageCacheSize = r.u32();
    h.AutoVacuumPage = r.u32();
    h.DatabaseTextEncoding = r.u32();
    h.UserVersion = r.u32();
    h.IncrementalVacuumMode = r.u32();
    h.ApplicationID = r.u32();
    r.bytes(h.Reserved);
    h.VersionValidFor = r.u32();
    h.SQLiteVersionNumber = r.u32();
    return h;
}

// Reads 1 + 2 + 2 + 2 + 1 + 4 = 12 bytes, which is kPageHeaderSize; parseSQLite checks for that
// much beforehand.
SQLitePageHeader decodePageHeader(const unsigned char* data) {
    Reader r(data);
    SQLitePageHeader h;
    h.PageType = r.u8();
    h.FirstFreeblock = r.u16();
    h.CellCount = r.u16();
    h.OffsetToCellContent = r.u16();
    h.FragmentedFreeBytes = r.u8();
    h.RightMostPointer = r.u32();
    return h;
}

std::string fileHeaderText(const SQLiteFileHeader& h) {
    std::string out = "Magic Header String: ";
    // Appended by length, because in a real database the last of these bytes is a zero; it stays
    // in the text.
    out.append(h.MagicHeaderString.data(), h.MagicHeaderString.size());
    out += '\n';
    const auto line = [&](const char* label, std::uint32_t value) {
        out += fmt::format("{} {}\n", label, value);
    };
    line("Page Size:", h.PageSize);
    line("Write Version:", h.WriteVersion);
    line("Read Version:", h.ReadVersion);
    line("Page Reserved Bytes:", h.PageReservedBytes);
    line("Max Payload:", h.MaxPayload);
    line("Min Payload:", h.MinPayload);
    line("Leaf Payload:", h.LeafPayload);
    line("Change Counter:", h.ChangeCounter);
    line("Page Count:", h.PageCount);
    line("First Freelist Trunk Page:", h.FirstFreelistTrunkPage);
    line("Freelist Page Count:", h.FreelistPageCount);
    line("Schema Cookie:", h.SchemaCookie);
    line("Schema Format:", h.SchemaFormat);
    line("Default Page Cache Size:", h.DefaultPageCacheSize);
    line("Auto Vacuum Page:", h.AutoVacuumPage);
    line("Database Text Encoding:", h.DatabaseTextEncoding);
    line("User Version:", h.UserVersion);
    line("Incremental Vacuum Mode:", h.IncrementalVacuumMode);
    line("Application ID:", h.ApplicationID);
    line("Version Valid For:", h.VersionValidFor);
    line("SQLite Version Number:", h.SQLiteVersionNumber);
    return out;
}

std::string pageHeaderText(std::uint32_t index, const SQLitePageHeader& h) {
    return fmt::format("Page {}\n"
                       "  Page Type: {}\n"
                       "  First Freeblock: {}\n"
                       "  Cell Count: {}\n"
                       "  Offset To Cell Content: {}\n"
                       "  Fragmented Free Bytes: {}\n"
                       "  Right Most Pointer: {}\n",
                       index, h.PageType, h.FirstFreeblock, h.CellCount, h.OffsetToCellContent,
                       h.FragmentedFreeBytes, h.RightMostPointer);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Fills buffer with one read; a short read leaves the rest as it was. The error text is "EOF"
// when nothing is left to read.
std::expected<std::size_t, std::string> readChunk(std::FILE* file,
                                                  std::vector<unsigned char>& buffer) {
    // fread returns 0 for an empty request, which would otherwise be taken for the end of the
    // file.
    if (buffer.empty()) {
        return 0;
    }
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) {
        if (std::ferror(file)) {
            return std::unexpected(std::string(std::strerror(errno)));
        }
        return std::unexpected(std::string("EOF"));
    }
    return got;
}

} // namespace

std::string parseSQLite(const std::string& path) {
    // Cleared so that a failed open cannot report an older error.
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return fmt::format("open {}: {}", path, std::strerror(errno));
    }

    // Zero-filled because a short read counts as success: a 40-byte file decodes with zeros in the
    // missing fields.
    std::vector<unsigned char> header(kHeaderSize, 0);
    if (auto read = readChunk(file.get(), header); !read) {
        return read.error();
    }
    const SQLiteFileHeader h = decodeFileHeader(header.data());
    std::string report = fileHeaderText(h);

    // A stored page size below the header's own size (other than 1, which means 65536) leaves
    // no room for the rest of the first page: there is no page to walk.
    const std::size_t pageSize = h.PageSize == 1 ? 65536 : h.PageSize;
    // This test also keeps pageSize - kHeaderSize in the loop from wrapping round, as both are
    // unsigned.
    if (pageSize < kHeaderSize) {
        return report;
    }
    const std::uint32_t pages = h.PageCount / 100;
    for (std::uint32_t i = 0; i < pages; ++i) {
        // Page 1's b-tree header follows the database header; later pages start on their own.
        std::vector<unsigned char> chunk(i == 0 ? pageSize - kHeaderSize : pageSize, 0);
        // Reads the full page although only 12 bytes are used, which moves the file on to the next
        // page. With 4096-byte pages the first chunk is 3996 bytes and ends at offset 4096.
        if (auto read = readChunk(file.get(), chunk); !read) {
            return report + read.error();
        }
        // A page size of 100 leaves an empty first chunk and gives EOF; one of 105 leaves 5 bytes,
        // too few for the page header, and gives unexpected EOF.
        if (chunk.size() < kPageHeaderSize) {
            return report + (chunk.empty() ? "EOF" : "unexpected EOF");
        }
        report += pageHeaderText(i, decodePageHeader(chunk.data()));
    }
    return report;
}

QWidget* sqliteScreen(App& app, QMainWindow* window) {
    QLineEdit* path = lineEntry("Enter SQLite database path");
    path->setText(QString::fromStdString(app.prefs->string("sqlitePath")));
    QPlainTextEdit* result = multiLineEntry("Result will appear here");
    passTabOn(result);

    QPushButton* browse = button("Browse", [app, window, path] {
        const QString start = QFileInfo(path->text()).absolutePath();
        const QString chosen = QFileDialog::getOpenFileName(
            window, "Open SQLite database", path->text().isEmpty() ? QString() : start);
        if (chosen.isEmpty()) {
            return; // cancelled
        }
        const std::string location = pathFromLocation(chosen.toStdString());
        path->setText(QString::fromStdString(location));
        // The path is saved here and on a drop; one typed by hand is parsed but not remembered.
        app.prefs->setString("sqlitePath", location);
    });
    auto* parse = new QPushButton("Parse");
    QObject::connect(parse, &QPushButton::clicked, parse, [parse, path, result] {
        startWork({parse});
        // Parsing runs inside the click handler, so a call to click() returns with the result
        // already shown.
        result->setPlainText(QString::fromStdString(parseSQLite(path->text().toStdString())));
        finishWork({parse});
    });
    QObject::connect(path, &QLineEdit::returnPressed, parse, &QPushButton::click);

    QWidget* top = border(nullptr, nullptr, nullptr, hbox({browse, parse}), path);
    QWidget* page = border(top, nullptr, nullptr, nullptr, result);
    // A dropped database is opened as if chosen with Browse.
    acceptFileDrops(page, [app, path, parse, result](const QStringList& paths) {
        if (paths.size() != 1) {
            result->setPlainText(
                QStringLiteral("Drop one database file; %1 were dropped").arg(paths.size()));
            return;
        }
        path->setText(paths.front());
        app.prefs->setString("sqlitePath", paths.front().toStdString());
        // The click handler reads the path field, so the text has to be set first.
        parse->click();
    });
    return page;
}

} // namespace ambertrove
