#pragma once
#include "app.hpp"
#include "crypto-jwt.hpp"

#include <cstdint>
#include <string>

namespace ambertrove {

// What the page shows for a pasted token: the decoded report, or "Error: " and why not.
std::string jwtDecodeText(const std::string& token, std::int64_t now);
// The verdict of "Verify": "Signature verified (ALG)" or "Not verified: " and why.
std::string jwtVerifyText(const std::string& token, const JwtKey& key);

// The page of the JWT debugger.
QWidget* jwtScreen(App& app, QMainWindow* window);

} // namespace ambertrove
