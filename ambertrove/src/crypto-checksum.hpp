#pragma once
// The page of the file and directory checksum; the hashing itself is in crypto-checksum-hash.
#include "app.hpp"
#include "crypto-checksum-hash.hpp"
#include "hashes.hpp"

#include <stop_token>
#include <string>
#include <vector>

namespace ambertrove {

QWidget* checksumScreen(App& app, QMainWindow* window);

// The results of several paths (dropped on the page, or named on the command line), one after
// another with a blank line between, each as a run of its own would show it.
std::string checksumEach(const std::vector<std::string>& paths, const std::vector<HashId>& algos,
                         ChecksumProgress* progress = nullptr, std::stop_token stop = {});

} // namespace ambertrove
