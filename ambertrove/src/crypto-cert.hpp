#pragma once
#include "app.hpp"
#include "crypto-cert-fetch.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace ambertrove {

// The text report of the first PEM certificate in input: names, validity, serial number,
// algorithms and DNS alternative names. Never fails: errors come back as the report's text.
std::string decodeCertificate(std::string_view input);

// Every certificate of a PEM bundle in turn ("Certificate 2 of 3" above each when there are
// several), each report followed by its details (expiry counted against now) and whether the
// next certificate signed it (the last: whether it signed itself).
std::string decodeCertificateBundle(std::string_view input, std::time_t now);

// What the page shows for a chain fetched from a server: where it came from, whether it
// verifies, and the bundle's report with its details.
std::string fetchedChainReport(const FetchTarget& target, const FetchedChain& fetched,
                               std::time_t now);

// The page of the certificate decoder.
QWidget* certScreen(App& app, QMainWindow* window);

} // namespace ambertrove
