#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <QJsonObject>

namespace ambertrove {

// The per-user preference store: one JSON object of text values in preferences.json, in a
// folder named by the application identifier under the user's config folder. Every change is
// written at once, atomically, so a crash never leaves a half-written file.
class Prefs {
public:
    explicit Prefs(std::filesystem::path file);

    // $XDG_CONFIG_HOME (or ~/.config) / appId / preferences.json
    static std::filesystem::path defaultPath(std::string_view appId);

    std::string string(std::string_view key, std::string_view fallback = {}) const;
    void setString(std::string_view key, std::string_view value);
    const std::filesystem::path& path() const { return m_file; }

private:
    void load();
    void save() const;

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
};

} // namespace ambertrove
