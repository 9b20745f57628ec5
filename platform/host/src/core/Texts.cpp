// Host texts: UTF-8 strings. Bytes handed to the host that are not valid UTF-8 are taken
// as Windows-1252 (the encoding of the module's message catalogue) and converted, so that
// they show correctly.
#include "CoreServices.h"
#include "core/HostState.h"
#include "core/CoreOps.h"

#include <cstring>

namespace hoststandin {
namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes keep their C1 code point.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Stores host texts as UTF-8 records in the active state's LiveSet, and each handle is checked
// against that set before use. decodeText keeps valid UTF-8 as it is and converts anything else
// through windows1252ToUtf8. It refuses encodings other than those two. The C entries under texts
// create, copy, change, read and destroy records. appendUtf8 writes at most three bytes, which is
// enough for the code points it receives here: each comes from the char16_t table or is a byte
// from 0xA0 to 0xFF.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A foreign or already destroyed handle gives null.
HostTextRec* liveText(HostText text) {
    HostStandIn::State* s = activeState();
    return s != nullptr ? s->texts.find(text) : nullptr;
}

HostText makeText(const char* bytes, std::size_t length, std::int32_t encoding) {
    HostStandIn::State* s = activeState();
    // A null pointer is accepted only with a zero length, giving an empty text.
    if (s == nullptr || (bytes == nullptr && length != 0)) return nullptr;
    auto rec = std::make_unique<HostTextRec>();
    // An unknown encoding gives nullptr, and the new record is discarded.
    if (!decodeText(bytes, length, encoding, rec->utf8)) return nullptr;
    return s->texts.add(std::move(rec));
}

}  // namespace

bool isValidUtf8(const char* bytes, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        char32_t cp;
        // Lead bytes 0xC0 and 0xC1 are left out because every sequence they start is overlong.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The n continuation bytes must all lie before length. "\xE2\x82" at i = 0 needs n = 2 but
        // has only 1 byte left, so it is refused.
        if (length - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and code points above U+10FFFF are not UTF-8
        // (RFC 3629 section 3).
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string windows1252ToUtf8(const char* bytes, std::size_t length) {
    std::string out;
    // Each byte of 0x80 or above becomes two or three bytes, so half again is a first estimate.
    out.reserve(length + length / 2);
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Bytes from 0xA0 upward are their own code point: 0xE9 becomes 0xC3 0xA9.
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0xA0)
            appendUtf8(out, kCp1252High[c - 0x80]);
        else
            appendUtf8(out, c);
    }
    return out;
}

bool decodeText(const char* bytes, std::size_t length, std::int32_t encoding, std::string& utf8) {
    // Empty input succeeds only for the two known encodings.
    if (length == 0) {
        utf8.clear();
        return encoding == HOST_TEXT_ENCODING_UTF8 || encoding == HOST_TEXT_ENCODING_WINDOWS1252;
    }
    // UTF-8 input that fails validation falls through to the Windows-1252 conversion. Input
    // declared as Windows-1252 is always converted, even when its bytes are valid UTF-8.
    if (encoding == HOST_TEXT_ENCODING_UTF8 && isValidUtf8(bytes, length)) {
        utf8.assign(bytes, length);
        return true;
    }
    if (encoding == HOST_TEXT_ENCODING_UTF8 || encoding == HOST_TEXT_ENCODING_WINDOWS1252) {
        utf8 = windows1252ToUtf8(bytes, length);
        return true;
    }
    return false;
}

// The string is stored without validation, so callers pass text that is already UTF-8.
HostText newUtf8Text(const std::string& utf8) {
    HostStandIn::State* s = activeState();
    if (s == nullptr) return nullptr;
    auto rec = std::make_unique<HostTextRec>();
    rec->utf8 = utf8;
    return s->texts.add(std::move(rec));
}

std::string textUtf8(HostText text) {
    const HostTextRec* rec = liveText(text);
    return rec != nullptr ? rec->utf8 : std::string();
}

namespace texts {

HostText fromString(const char* string, std::int32_t encoding) noexcept try {
    if (string == nullptr) return nullptr;
    return makeText(string, std::strlen(string), encoding);
} catch (...) {
    return nullptr;
}

HostText fromBytes(const void* bytes, size_t length, std::int32_t encoding) noexcept try {
    return makeText(static_cast<const char*>(bytes), length, encoding);
} catch (...) {
    return nullptr;
}

HostText dup(HostText text) noexcept try {
    const HostTextRec* rec = liveText(text);
    // The copy is a new record with its own handle; destroying one leaves the other alive.
    return rec != nullptr ? newUtf8Text(rec->utf8) : nullptr;
} catch (...) {
    return nullptr;
}

HostBool setString(HostText text, const char* string, std::int32_t encoding) noexcept try {
    HostTextRec* rec = liveText(text);
    if (rec == nullptr || string == nullptr) return HOST_FALSE;
    std::string utf8;
    // The text is decoded into a temporary first, so a refused encoding leaves the text unchanged.
    if (!decodeText(string, std::strlen(string), encoding, utf8)) return HOST_FALSE;
    rec->utf8 = std::move(utf8);
    return HOST_TRUE;
} catch (...) {
    return HOST_FALSE;
}

const char* getString(HostText text) noexcept {
    const HostTextRec* rec = liveText(text);
    // The pointer refers to the record's storage. It stays valid until setString changes the text
    // or destroy removes it.
    return rec != nullptr ? rec->utf8.c_str() : nullptr;
}

HostBool hasContent(HostText text) noexcept {
    const HostTextRec* rec = liveText(text);
    return rec != nullptr && !rec->utf8.empty() ? HOST_TRUE : HOST_FALSE;
}

void destroy(HostText text) noexcept {
    HostStandIn::State* s = activeState();
    // Handles not in the set are ignored.
    if (s != nullptr && s->texts.contains(text)) s->texts.erase(text);
}

}  // namespace texts
}  // namespace hoststandin
