#pragma once
#include "app.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace ambertrove {

// The 100-byte header at the start of an SQLite database file.
struct SQLiteFileHeader {
    std::array<char, 16> MagicHeaderString{};
    std::uint16_t PageSize = 0; // 1 stands for 65536
    std::uint8_t WriteVersion = 0;
    std::uint8_t ReadVersion = 0;
    std::uint8_t PageReservedBytes = 0;
    std::uint8_t MaxPayload = 0;
    std::uint8_t MinPayload = 0;
    std::uint8_t LeafPayload = 0;
    std::uint32_t ChangeCounter = 0;
    std::uint32_t PageCount = 0;
    std::uint32_t FirstFreelistTrunkPage = 0;
    std::uint32_t FreelistPageCount = 0;
    std::uint32_t SchemaCookie = 0;
    std::uint32_t SchemaFormat = 0;
    std::uint32_t DefaultPageCacheSize = 0;
    std::uint32_t AutoVacuumPage = 0;
    std::uint32_t DatabaseTextEncoding = 0;
    std::uint32_t UserVersion = 0;
    std::uint32_t IncrementalVacuumMode = 0;
    std::uint32_t ApplicationID = 0;
    std::array<std::uint8_t, 20> Reserved{};
    std::uint32_t VersionValidFor = 0;
    std::uint32_t SQLiteVersionNumber = 0;
};

// The first 12 bytes of a b-tree page header.
struct SQLitePageHeader {
    std::uint8_t PageType = 0;
    std::uint16_t FirstFreeblock = 0;
    std::uint16_t CellCount = 0;
    std::uint16_t OffsetToCellContent = 0;
    std::uint8_t FragmentedFreeBytes = 0;
    std::uint32_t RightMostPointer = 0;
};

// The header of the database file at path and the b-tree page headers of its leading pages,
// one labelled decimal value a line. The file is only read. Failures are part of the text.
std::string parseSQLite(const std::string& path);

// The page of the SQLite header viewer.
QWidget* sqliteScreen(App& app, QMainWindow* window);

} // namespace ambertrove
