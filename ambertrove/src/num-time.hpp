#pragma once
#include "app.hpp"
#include "timeago.hpp"

#include <expected>
#include <string>

namespace ambertrove {

using timeago::PointInTime;

// The text forms the Unix time page reads, in the order of its drop-down.
enum class TimeForm { UnixSeconds, Rfc3339, Iso8601, Milliseconds };
inline constexpr const char* timeFormNames[] = {"Unix time", "RFC 3339", "ISO 8601",
                                                "yyyy-MM-dd hh:mm:ss.zzz"};

// Reads a point in time typed in the given form; the error says why the text is not accepted.
std::expected<PointInTime, std::string> parseTimeInput(const std::string& text, TimeForm form);

// t in its zone: 2024-01-01T10:00:00+05:00, or with "Z" when the offset is zero.
std::string rfc3339Text(const PointInTime& t);

// The labels of the page's five outputs, in the order of TimeTexts.
inline constexpr const char* timeOutputLabels[] = {"Unix time (seconds since epoch)",
                                                   "Local time (RFC 3339)", "UTC (ISO 8601)",
                                                   "yyyy-MM-dd hh:mm:ss.zzz", "Relative time"};
// The five outputs of the page for t, with present as the present moment.
struct TimeTexts {
    std::string UnixSeconds;
    std::string Local;
    std::string Utc;
    std::string Milliseconds;
    std::string Relative;
};
TimeTexts timeTexts(const PointInTime& t, const PointInTime& present);

// The page of the Unix time converter.
QWidget* timeScreen(App& app, QMainWindow* window);

} // namespace ambertrove
