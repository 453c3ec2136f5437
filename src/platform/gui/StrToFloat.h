#pragma once

#include <QChar>
#include <QString>

// Converts the text of an edit field to a double.
//
// Accepted, and nothing else: spaces (U+0020), an optional '+' or '-', ASCII
// digits with at most one decimal separator before, among or after them (at
// least one digit), an optional exponent ('E' or 'e', an optional sign, at
// least one digit), spaces. The result is the nearest double; a value too
// small for a double becomes zero or a subnormal.
//
// Throws EConvertError ("'<text>' is not a valid floating point value") for
// text outside that grammar, and EOverflow ("Floating point overflow") for a
// value beyond the range of a double.
double StrToFloat(const QString& text, QChar decimalSeparator);

// The decimal separator of the user's locale (LC_ALL, then LC_NUMERIC, then
// LANG): ',' under pl_PL, '.' under en_US, C, POSIX or no locale at all.
QChar LocaleDecimalSeparator();

// StrToFloat(text, LocaleDecimalSeparator())
double StrToFloat(const QString& text);
