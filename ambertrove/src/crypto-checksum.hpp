#pragma once
// The page of the file and directory checksum; the hashing itself is in crypto-checksum-hash.
#include "app.hpp"

namespace ambertrove {

QWidget* checksumScreen(App& app, QMainWindow* window);

} // namespace ambertrove
