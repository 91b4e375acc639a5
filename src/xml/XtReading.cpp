/*
 * Implements the shared reading rules: ASCII case-insensitive name matching, the "(null)" missing
 * value, and lenient reading of booleans and numbers from the leading part of a text. The
 * string_view functions do the work; the QString overloads convert to UTF-8 and hand over to them,
 * so both paths read a value the same way. longLongValue saturates instead of wrapping, and
 * intValue and floatValue clamp its wider results to their own range.
 */
#include "xml/XtReading.h"

#include "xml/XtElement.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace XtReading {

namespace {

char lower(char c)
{
    // Only ASCII letters are folded; other bytes, including UTF-8 ones, must match exactly.
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view skipBlanks(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.substr(i);
}

} // namespace

bool namesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool namesEqual(const QString &a, std::string_view b)
{
    // b's bytes are taken as Latin-1, so this matches the string_view overload only for ASCII
    // names.
    return a.compare(QLatin1StringView(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

bool isMissing(const QString &value)
{
    // A null string is missing, but an empty non-null one is not.
    return value.isNull() || value == u"(null)";
}

bool isMissing(const XtElement *element)
{
    return !element || isMissing(element->value());
}

bool isMissing(std::string_view text, bool present)
{
    // Text that is present but empty is not missing.
    return !present || text == "(null)";
}

bool boolValue(std::string_view text)
{
    // Example: " -007" loses blanks, sign and zeros, leaving "7", which is true; "0" leaves
    // nothing and is false; "no" is false.
    text = skipBlanks(text);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const char c = text.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t longLongValue(std::string_view text)
{
    text = skipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Accumulate as a negative number so INT64_MIN is reachable; saturate on overflow.
    int64_t value = 0;
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    bool overflow = false;
    // Reading stops at the first non-digit: "12abc" gives 12, and "abc" or "-" gives 0.
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        if (overflow)
            continue;
        // Checks that value * 10 - digit stays at or above min. For "-9223372036854775808", the
        // last step has value -922337203685477580 and digit 8, which equals (min + 8) / 10, so it
        // reaches min exactly.
        if (value < (min + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow)
        return negative ? min : std::numeric_limits<int64_t>::max();
    if (!negative)
        return value == min ? std::numeric_limits<int64_t>::max() : -value;
    return value;
}

int32_t intValue(std::string_view text)
{
    const int64_t value = longLongValue(text);
    // Example: "99999999999" gives INT32_MAX.
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

double doubleValue(std::string_view text)
{
    text = skipBlanks(text);
    // Only a plain decimal number is read (no hex, no inf or nan spelled out).
    size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    size_t digits = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end, ++digits;
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end, ++digits;
    }
    // Text without a digit, such as ".", "-" or "e5", reads 0.
    if (digits == 0)
        return 0.0;
    // An exponent counts only if digits follow it: "1e" reads 1 and "2e+x" reads 2.
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') {
            end = exponent;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
        }
    }
    // from_chars does not follow the C locale (which the Qt application sets from the
    // environment), so "1.5" reads the same everywhere.
    std::string_view number = text.substr(0, end);
    const bool negative = !number.empty() && number.front() == '-';
    // from_chars refuses a leading '+', so either sign is removed and a minus is applied again
    // afterwards.
    if (!number.empty() && (number.front() == '+' || number.front() == '-'))
        number.remove_prefix(1);
    double value = 0.0;
    const auto [ptr, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)ptr;
    if (error == std::errc::result_out_of_range) {
        const size_t e = number.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        // A range error with a negative exponent reads 0 ("1e-400"); any other range error reads
        // the largest double ("-1e400" gives -DBL_MAX).
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    } else if (error != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

bool boolValue(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return boolValue(std::string_view(bytes.constData(), size_t(bytes.size())));
}

int32_t intValue(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return intValue(std::string_view(bytes.constData(), size_t(bytes.size())));
}

int64_t longLongValue(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return longLongValue(std::string_view(bytes.constData(), size_t(bytes.size())));
}

double doubleValue(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return doubleValue(std::string_view(bytes.constData(), size_t(bytes.size())));
}

float floatValue(const QString &text)
{
    const double value = doubleValue(text);
    // Clamps so that a double beyond float's range, such as "1e39", gives FLT_MAX.
    if (value > double(FLT_MAX))
        return FLT_MAX;
    if (value < -double(FLT_MAX))
        return -FLT_MAX;
    return float(value);
}

} // namespace XtReading
