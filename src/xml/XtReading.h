#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

class XtElement;

// The reading rules every stored format shares, in one place:
// - element names match without regard to (ASCII) case;
// - a value that is absent or exactly "(null)" counts as missing;
// - numbers are read from the leading part of the text, as far as it forms a number, after
//   leading blanks; text without a number reads 0. A number too large for its field saturates at
//   the field's limit (an Index of 1e400 reads as the largest float, a version of 99999999999 as
//   INT32_MAX) instead of wrapping or invoking undefined behaviour;
// - booleans are true when, after leading blanks, an optional sign and leading zeros, the first
//   character is Y, y, T, t or a digit 1 to 9.
namespace XtReading {

bool namesEqual(std::string_view a, std::string_view b);
bool namesEqual(const QString &a, std::string_view b);

bool isMissing(const QString &value);
bool isMissing(const XtElement *element);
// A value read as events: missing when no text came (`present` false) or the text is "(null)".
bool isMissing(std::string_view text, bool present);

bool boolValue(std::string_view text);
bool boolValue(const QString &text);
int32_t intValue(std::string_view text);
int32_t intValue(const QString &text);
int64_t longLongValue(std::string_view text);
int64_t longLongValue(const QString &text);
double doubleValue(std::string_view text);
double doubleValue(const QString &text);
float floatValue(const QString &text);

} // namespace XtReading
