// Test helper: the Windows-1252 bytes of a UTF-8 text whose characters all lie
// in U+0000..U+00FF, so expected catalogue texts can be written legibly.
#pragma once

#include <stdexcept>
#include <string>

inline std::string toLatin1(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            const unsigned char d = static_cast<unsigned char>(utf8[++i]);
            out += static_cast<char>(((c & 0x03) << 6) | (d & 0x3F));
        } else {
            throw std::invalid_argument("toLatin1: character outside U+00FF");
        }
    }
    return out;
}
