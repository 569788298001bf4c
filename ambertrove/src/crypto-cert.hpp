#pragma once
#include "app.hpp"

#include <string>
#include <string_view>

namespace ambertrove {

// The text report of the first PEM certificate in input: names, validity, serial number,
// algorithms and DNS alternative names. Never fails: errors come back as the report's text.
std::string decodeCertificate(std::string_view input);

// The page of the certificate decoder.
QWidget* certScreen(App& app, QMainWindow* window);

} // namespace ambertrove
