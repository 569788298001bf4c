#pragma once
#include "app.hpp"

#include <string>
#include <string_view>

namespace ambertrove {

// Digest text of the text's bytes (UTF-8, as the entry holds them).
std::string hashMD5(std::string_view text);
std::string hashSHA1(std::string_view text);
std::string hashSHA256(std::string_view text);
std::string hashSHA512(std::string_view text);
std::string hashSHA3_256(std::string_view text);
std::string hashSHA3_512(std::string_view text);

// The page of the text hash generator: the byte length and six digests of the typed text,
// kept current on every change.
QWidget* hashScreen(App& app, QMainWindow* window);

} // namespace ambertrove
