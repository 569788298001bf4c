/*
 * Keeps text preferences in a JSON object in memory and mirrors it to a file. The constructor
 * loads the file once; after that reads are served from memory, and each change rewrites the whole
 * file while the lock is held. A file that can't be opened or parsed is renamed out of the way and
 * the store starts empty, so construction goes on without the old values.
 */
#include "prefs.hpp"

#include "log.hpp"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cstdlib>
#include <string>
#include <system_error>

namespace ambertrove {
namespace {

QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A name beside file that is not taken yet: file.bad, then file.bad.2, file.bad.3, ...
std::filesystem::path asideName(const std::filesystem::path& file) {
    std::filesystem::path aside = file;
    aside += ".bad";
    std::error_code error;
    for (int n = 2; std::filesystem::symlink_status(aside, error).type() !=
                    std::filesystem::file_type::not_found;
         ++n) {
        aside = file;
        aside += ".bad." + std::to_string(n);
    }
    return aside;
}

// An unusable file may still hold what the user wants back: it goes aside before the store
// writes a new one.
void moveAside(const std::filesystem::path& file, const std::string& reason) {
    const std::filesystem::path aside = asideName(file);
    std::error_code error;
    // This overload reports failure through the error code instead of throwing, so a failed rename
    // still lets the constructor finish.
    std::filesystem::rename(file, aside, error);
    if (error) {
        AT_LOG("Preferences: {} is not usable ({}) and cannot be moved aside to {} ({}), "
               "starting empty",
               file.string(), reason, aside.string(), error.message());
        return;
    }
    AT_LOG("Preferences: {} is not usable ({}), moved aside to {}, starting empty", file.string(),
           reason, aside.string());
}

} // namespace

Prefs::Prefs(std::filesystem::path file) : m_file(std::move(file)) { load(); }

std::filesystem::path Prefs::defaultPath(std::string_view appId) {
    std::filesystem::path base;
    // A variable that is set but empty counts as unset and the next choice is tried.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / std::string(appId) / "preferences.json";
}

// Runs from the constructor, before another thread can know the object, so it takes no lock. Every
// early return leaves m_values empty.
void Prefs::load() {
    QFile file(QString::fromStdString(m_file.string()));
    if (!file.exists()) {
        AT_LOG("Preferences: no file at {}, starting empty", m_file.string());
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(m_file, file.errorString().toStdString());
        return;
    }
    const QByteArray content = file.readAll();
    file.close();
    // An empty file holds nothing to keep, so it stays in place and isn't treated as a parse
    // error.
    if (content.isEmpty()) {
        AT_LOG("Preferences: {} is empty, starting empty", m_file.string());
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    // Valid JSON with an array at the top is refused too, because the store needs keys.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        moveAside(m_file, error.error != QJsonParseError::NoError
                              ? error.errorString().toStdString()
                              : std::string("not a JSON object"));
        return;
    }
    m_values = doc.object();
}

std::string Prefs::string(std::string_view key, std::string_view fallback) const {
    std::lock_guard lock(m_mutex);
    const QJsonValue value = m_values.value(qstr(key));
    // A missing key gives an undefined value, so it takes the same path as a number or other
    // non-text value: the fallback.
    if (!value.isString()) {
        return std::string(fallback);
    }
    return value.toString().toStdString();
}

void Prefs::setString(std::string_view key, std::string_view value) {
    std::lock_guard lock(m_mutex);
    m_values.insert(qstr(key), qstr(value));
    // Saving under the lock keeps two writers from interleaving and makes the file match the
    // latest change.
    save();
}

// The caller must hold m_mutex, since m_values is read here. Failures are logged and the new value
// stays in memory.
void Prefs::save() const {
    const QString path = QString::fromStdString(m_file.string());
    // QSaveFile doesn't create folders, so the parent must exist before open.
    QDir().mkpath(QString::fromStdString(m_file.parent_path().string()));
    // QSaveFile writes a temporary file beside the target and renames it over on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        AT_LOG("Preferences: cannot write {}: {}", m_file.string(),
               file.errorString().toStdString());
        return;
    }
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    // commit also fails after an earlier write error, which is why the result of write isn't
    // tested, and the old file then stays.
    if (!file.commit()) {
        AT_LOG("Preferences: cannot write {}: {}", m_file.string(),
               file.errorString().toStdString());
    }
}

} // namespace ambertrove
