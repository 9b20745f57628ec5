// Host dates (UTC, whole seconds) and time spans. Text forms:
//   2  display          "YYYY-MM-DD HH:MM:SS UTC"
//   4  ASN.1 UTCTime    "YYMMDDHHMMSSZ"; reading also takes GeneralizedTime, and writing
//                       uses GeneralizedTime for years outside 1950-2049 (RFC 5280 4.1.2.5)
//   5  GeneralizedTime  "YYYYMMDDHHMMSSZ"; reading also takes fractional seconds, which
//                       are dropped (RFC 5280 4.1.2.5.2, RFC 3161 2.4.2 genTime)
#include "core/CoreOps.h"
#include "core/HostState.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace hoststandin::dates {
namespace {

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Counts the year from March so that February, with its leap day, is the last month. Worked
    // example for the epoch day (y=1970, m=1, d=1): y becomes 1969, era=4, yoe=369, doy=306,
    // doe=135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2;
    // Floors the division for negative years, so era stays correct before year 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Maps March through February to 0 through 11, then gives the day of the March-based year.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    // Reverses daysFromCivil. For z=0: era=4, doe=135080, yoe=369, doy=306 and mp=10, so the
    // result is month 1, day 1, year 369+1600+1=1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Adds one year back for January and February, because the March-based year began in the
    // previous calendar year.
    y = yoe + era * 400 + (m <= 2);
}

std::int64_t toSeconds(const HostDateRec& d) {
    // Does not check field ranges, so a second of 60 or any overlarge field simply carries into
    // the next unit.
    return daysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 + d.second;
}

HostDateRec fromSeconds(std::int64_t t) {
    HostDateRec d;
    std::int64_t days = t / 86400;
    // C++ division rounds toward zero, so the remainder for a negative t is moved into 0..86399.
    // For example, t=-1 gives days=-1 and rest=86399, which is 23:59:59 on the day before the
    // epoch.
    std::int64_t rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    civilFromDays(days, d.year, d.month, d.day);
    d.hour = static_cast<int>(rest / 3600);
    d.minute = static_cast<int>(rest / 60 % 60);
    d.second = static_cast<int>(rest % 60);
    return d;
}

// Reads n decimal digits at p; false unless all are digits.
bool digits(const char* p, int n, int& value) {
    value = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        value = value * 10 + (p[i] - '0');
    }
    return true;
}

bool validFields(const HostDateRec& d) {
    // Only the day check depends on the year, so 29 February passes only in leap years.
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= daysInMonth(d.year, d.month) && d.hour >= 0 &&
           d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 60;   // 60: leap second
}

// "YYYYMMDDHHMMSS[.f+]Z"
bool parseGeneralized(const char* t, std::size_t n, HostDateRec& out) {
    // The shortest accepted text is 14 digits plus Z, which is 15 characters.
    if (n < 15 || t[n - 1] != 'Z') return false;
    int y, mo, d, h, mi, s;
    if (!digits(t, 4, y) || !digits(t + 4, 2, mo) || !digits(t + 6, 2, d) || !digits(t + 8, 2, h) ||
        !digits(t + 10, 2, mi) || !digits(t + 12, 2, s))
        return false;
    if (n > 15) {
        // Fractional seconds: a separator, at least one digit, then 'Z'.
        if ((t[14] != '.' && t[14] != ',') || n < 17) return false;
        for (std::size_t i = 15; i < n - 1; ++i)
            if (t[i] < '0' || t[i] > '9') return false;
    }
    // The fraction digits are checked but never stored, so the date keeps only whole seconds.
    out = HostDateRec{y, mo, d, h, mi, s};
    return validFields(out);
}

// "YYMMDDHHMMSSZ", years 50-99 in the 1900s and 00-49 in the 2000s (RFC 5280 4.1.2.5.1).
bool parseUtc(const char* t, std::size_t n, HostDateRec& out) {
    if (n != 13 || t[12] != 'Z') return false;
    int y, mo, d, h, mi, s;
    if (!digits(t, 2, y) || !digits(t + 2, 2, mo) || !digits(t + 4, 2, d) || !digits(t + 6, 2, h) ||
        !digits(t + 8, 2, mi) || !digits(t + 10, 2, s))
        return false;
    // Two-digit years use a pivot: 49 becomes 2049 and 50 becomes 1950.
    out = HostDateRec{y >= 50 ? 1900 + y : 2000 + y, mo, d, h, mi, s};
    return validFields(out);
}

// "YYYY-MM-DD HH:MM:SS UTC"
bool parseDisplay(const char* t, std::size_t n, HostDateRec& out) {
    if (n != 23 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' ||
        std::strncmp(t + 19, " UTC", 4) != 0)
        return false;
    int y, mo, d, h, mi, s;
    if (!digits(t, 4, y) || !digits(t + 5, 2, mo) || !digits(t + 8, 2, d) || !digits(t + 11, 2, h) ||
        !digits(t + 14, 2, mi) || !digits(t + 17, 2, s))
        return false;
    out = HostDateRec{y, mo, d, h, mi, s};
    return validFields(out);
}

bool parse(const char* text, std::int32_t form, HostDateRec& out) {
    // The text must not be null, which fromText checks before it calls here.
    const std::size_t n = std::strlen(text);
    switch (form) {
        case HOST_DATE_FORM_DISPLAY: return parseDisplay(text, n, out);
        // Tells UTCTime from GeneralizedTime by length alone, because only UTCTime is exactly 13
        // characters.
        case HOST_DATE_FORM_UTCTIME: return n == 13 ? parseUtc(text, n, out) : parseGeneralized(text, n, out);
        case HOST_DATE_FORM_GENTIME: return parseGeneralized(text, n, out);
        default: return false;
    }
}

std::string format(const HostDateRec& d, std::int32_t form) {
    // Years outside 0 to 9999 do not fit the four-digit layouts, so they give an empty string, and
    // toText turns that into 0.
    if (d.year < 0 || d.year > 9999) return {};
    char buf[40];
    int n = -1;
    const int y = static_cast<int>(d.year);
    switch (form) {
        case HOST_DATE_FORM_DISPLAY:
            n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", y, d.month, d.day, d.hour,
                              d.minute, d.second);
            break;
        case HOST_DATE_FORM_UTCTIME:
            // UTCTime can only hold the 1950 to 2049 window. Any other year falls through and is
            // written as GeneralizedTime.
            if (y >= 1950 && y <= 2049) {
                n = std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", y % 100, d.month, d.day, d.hour,
                                  d.minute, d.second);
                break;
            }
            [[fallthrough]];
        case HOST_DATE_FORM_GENTIME:
            n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", y, d.month, d.day, d.hour, d.minute,
                              d.second);
            break;
        default: return {};
    }
    // A negative snprintf result means the write failed, and it is reported as an empty string.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

HostDateRec* liveDate(HostDate date) {
    HostStandIn::State* s = activeState();
    return s != nullptr ? s->dates.find(date) : nullptr;
}

HostSpanRec* liveSpan(HostSpan span) {
    HostStandIn::State* s = activeState();
    return s != nullptr ? s->spans.find(span) : nullptr;
}

}  // namespace

HostDate create() noexcept try {
    HostStandIn::State* s = activeState();
    // The try block turns an allocation failure into a null handle instead of letting it escape
    // the noexcept function.
    return s != nullptr ? s->dates.add(std::make_unique<HostDateRec>()) : nullptr;
} catch (...) {
    return nullptr;
}

void destroy(HostDate date) noexcept {
    HostStandIn::State* s = activeState();
    // The contains check makes a double destroy or a foreign handle do nothing.
    if (s != nullptr && s->dates.contains(date)) s->dates.erase(date);
}

HostBool setNow(HostDate date) noexcept try {
    HostStandIn::State* s = activeState();
    HostDateRec* d = liveDate(date);
    if (d == nullptr) return HOST_FALSE;
    *d = fromSeconds(s->clock ? s->clock() : 0);
    return HOST_TRUE;
} catch (...) {
    return HOST_FALSE;
}

HostBool fromText(HostDate date, const char* text, std::int32_t form) noexcept try {
    HostDateRec* d = liveDate(date);
    HostDateRec parsed;
    if (d == nullptr || text == nullptr || !parse(text, form, parsed)) return HOST_FALSE;
    *d = parsed;
    return HOST_TRUE;
} catch (...) {
    return HOST_FALSE;
}

size_t toText(HostDate date, std::int32_t form, char* buffer, size_t size) noexcept try {
    const HostDateRec* d = liveDate(date);
    if (d == nullptr) return 0;
    const std::string text = format(*d, form);
    if (text.empty()) return 0;
    if (buffer != nullptr && size > 0) {
        // Leaves room for the terminating NUL. For example, the 23-character display text with
        // size 10 copies 9 characters and still returns 23.
        const std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
} catch (...) {
    return 0;
}

HostBool normalize(HostDate date) noexcept {
    HostDateRec* d = liveDate(date);
    if (d == nullptr) return HOST_FALSE;
    *d = fromSeconds(toSeconds(*d));
    return HOST_TRUE;
}

std::int32_t compare(HostDate a, HostDate b) noexcept {
    const HostDateRec* da = liveDate(a);
    const HostDateRec* db = liveDate(b);
    if (da == nullptr || db == nullptr) return 0;
    const std::int64_t ta = toSeconds(*da), tb = toSeconds(*db);
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

HostBool difference(HostDate a, HostDate b, HostSpan result) noexcept {
    const HostDateRec* da = liveDate(a);
    const HostDateRec* db = liveDate(b);
    HostSpanRec* span = liveSpan(result);
    if (da == nullptr || db == nullptr || span == nullptr) return HOST_FALSE;
    span->seconds = toSeconds(*da) - toSeconds(*db);
    return HOST_TRUE;
}

HostSpan spanCreate() noexcept try {
    HostStandIn::State* s = activeState();
    return s != nullptr ? s->spans.add(std::make_unique<HostSpanRec>()) : nullptr;
} catch (...) {
    return nullptr;
}

void spanDestroy(HostSpan span) noexcept {
    HostStandIn::State* s = activeState();
    if (s != nullptr && s->spans.contains(span)) s->spans.erase(span);
}

std::int32_t spanSeconds(HostSpan span, HostBool* overflow) noexcept {
    const HostSpanRec* sp = liveSpan(span);
    // The flag is cleared first, so it is reliable even when the span handle is dead.
    if (overflow != nullptr) *overflow = HOST_FALSE;
    if (sp == nullptr) return 0;
    // A span of about 70 years, over 2147483647 seconds, already exceeds the int32 range.
    if (sp->seconds > std::numeric_limits<std::int32_t>::max() ||
        sp->seconds < std::numeric_limits<std::int32_t>::min()) {
        if (overflow != nullptr) *overflow = HOST_TRUE;
        return 0;
    }
    return static_cast<std::int32_t>(sp->seconds);
}

}  // namespace hoststandin::dates
