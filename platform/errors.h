#pragma once
// Exceptions whose messages the user sees through the top-level handler, and the strict
// integer conversion that settings, project and sidecar code share.
#include <cstdint>
#include <stdexcept>
#include <string>

// A text that should hold a decimal integer does not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI file could not be read or written.
class EIniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value as a conversion message quotes it: whole up to kQuotedChars characters, else its
// first kQuotedChars characters and "…", so that a megabyte of junk makes a short message.
constexpr std::size_t kQuotedChars = 10;
inline std::string QuotedValue(const std::string& s)
{
    std::size_t chars = 0, follow = 3; // a leading continuation byte starts a character
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Up to three continuation bytes belong to the character before; any more count as
        // characters of their own, so the quote stays short whatever the bytes are.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && follow < 3) {
            ++follow;
            continue;
        }
        follow = 0;
        if (chars++ == kQuotedChars)
            return "'" + s.substr(0, i) + "\u2026'";
    }
    return "'" + s + "'";
}

// Strict decimal conversion to a signed 32-bit value: an optional sign and at least one digit,
// nothing else (no blanks, no hex, no fraction). Anything else, or a value outside int32,
// throws EConvertError "'<text>' is not a valid integer value" (the text shortened by QuotedValue).
inline int StrToInt(const std::string& s)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    std::int64_t v = 0;
    const std::size_t digits = i;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (c - '0');
        if (v > std::int64_t(INT32_MAX) + 1)
            break; // out of range whatever follows; stop before the value can overflow
    }
    if (i == digits || i != s.size() || (negative ? -v < INT32_MIN : v > INT32_MAX))
        throw EConvertError(QuotedValue(s) + " is not a valid integer value");
    return int(negative ? -v : v);
}
