// Lexical pieces of PDF syntax that the readers of this folder share: white
// space, digits, how a reference is written, and a checked integer token.
#pragma once

#include <qpdf/QPDFTokenizer.hh>

#include <cstdint>
#include <optional>
#include <string>

namespace hoststandin::pdf {

// How far from the end of a file its last "%%EOF" is looked for.
inline constexpr std::uint64_t tailWindow = std::uint64_t{1} << 20;

// PDF white space, NUL included.
inline bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A reference as the file writes it: "N G R".
inline std::string reference(int number, int generation)
{
    return std::to_string(number) + " " + std::to_string(generation) + " R";
}

// A non-negative integer token no larger than `max`; nothing for any other
// token (a sign, a real, more digits than an int64 holds, a larger value).
inline std::optional<std::int64_t> integerOf(const QPDFTokenizer::Token& token, std::int64_t max)
{
    const std::string& text = token.getValue();
    if (token.getType() != QPDFTokenizer::tt_integer || text.empty() || text[0] == '-' || text.size() > 18)
        return std::nullopt;
    const std::int64_t value = std::stoll(text);
    return value <= max ? std::optional<std::int64_t>(value) : std::nullopt;
}

} // namespace hoststandin::pdf
