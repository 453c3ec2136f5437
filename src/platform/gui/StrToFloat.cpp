#include "platform/gui/StrToFloat.h"

#include "platform/gui/Exceptions.h"

#include <QLocale>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace {

// Significant digits handed to the final conversion. A decimal number that
// lies exactly halfway between two doubles, or exactly on one, never has more
// than 768 significant digits, so cutting a longer mantissa after this many
// digits and appending a single '1' in place of the (nonzero) rest keeps it on
// the same side of every such point: the rounding stays correct.
constexpr std::size_t kKeptDigits = 780;

// Once the exponent digits pass this value, reading more of them cannot change
// the outcome (the value is far outside the double range either way), so the
// value is clamped here instead of overflowing.
constexpr std::int64_t kExponentClamp = 1'000'000'000;

// Beyond these decimal exponents (value = 0.d1d2d3... * 10^exponent, d1 != 0)
// the result is known without converting: at least 10^400 overflows and below
// 10^-400 rounds to zero.
constexpr std::int64_t kOverflowExponent = 400;
constexpr std::int64_t kUnderflowExponent = -400;

[[noreturn]] void ThrowNotANumber(const QString& text)
{
    // Concatenation, not QString::arg: the text may itself contain "%1".
    throw EConvertError(QStringLiteral("'") + text
                        + QStringLiteral("' is not a valid floating point value"));
}

[[noreturn]] void ThrowOverflow()
{
    throw EOverflow(QStringLiteral("Floating point overflow"));
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

double StrToFloat(const QString& text, QChar decimalSeparator)
{
    const char16_t* const s = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    const char16_t sep = decimalSeparator.unicode();
    qsizetype i = 0;

    while (i < n && s[i] == u' ')
        ++i;

    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }

    // The mantissa: digits with at most one separator. The digits are
    // collected without the separator; integerDigits counts those before it.
    std::string digits;
    qsizetype integerDigits = -1;
    for (; i < n; ++i) {
        if (IsDigit(s[i]))
            digits.push_back(static_cast<char>(s[i]));
        else if (s[i] == sep && integerDigits < 0)
            integerDigits = static_cast<qsizetype>(digits.size());
        else
            break;
    }
    if (digits.empty())
        ThrowNotANumber(text);
    if (integerDigits < 0)
        integerDigits = static_cast<qsizetype>(digits.size());

    std::int64_t exponent = 0;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        bool exponentNegative = false;
        if (i < n && (s[i] == u'+' || s[i] == u'-')) {
            exponentNegative = s[i] == u'-';
            ++i;
        }
        const qsizetype exponentStart = i;
        for (; i < n && IsDigit(s[i]); ++i) {
            if (exponent < kExponentClamp)
                exponent = exponent * 10 + (s[i] - u'0');
        }
        if (i == exponentStart)
            ThrowNotANumber(text);
        if (exponentNegative)
            exponent = -exponent;
    }

    while (i < n && s[i] == u' ')
        ++i;
    if (i != n)
        ThrowNotANumber(text);

    // The text is a number. Reduce it to 0.d1d2...dk * 10^decimalExponent with
    // d1 and dk nonzero.
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return negative ? -0.0 : 0.0;
    const std::size_t last = digits.find_last_not_of('0');
    const std::int64_t decimalExponent =
        static_cast<std::int64_t>(integerDigits) - static_cast<std::int64_t>(first) + exponent;

    if (decimalExponent > kOverflowExponent)
        ThrowOverflow();
    if (decimalExponent < kUnderflowExponent)
        return negative ? -0.0 : 0.0;

    std::string normalized;
    normalized.reserve(kKeptDigits + 32);
    if (negative)
        normalized += '-';
    normalized += "0.";
    const std::size_t significant = last - first + 1;
    if (significant > kKeptDigits) {
        normalized.append(digits, first, kKeptDigits);
        normalized += '1';
    } else {
        normalized.append(digits, first, significant);
    }
    normalized += 'e';
    normalized += std::to_string(decimalExponent);

    double value = 0.0;
    const char* const begin = normalized.data();
    const char* const end = begin + normalized.size();
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone in both directions; the exponent
        // tells which one it was.
        if (decimalExponent > 0)
            ThrowOverflow();
        return negative ? -0.0 : 0.0;
    }
    if (result.ec != std::errc() || result.ptr != end)
        ThrowNotANumber(text); // Not reached: the normalized text is well formed.
    return value;
}

QChar LocaleDecimalSeparator()
{
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

double StrToFloat(const QString& text)
{
    return StrToFloat(text, LocaleDecimalSeparator());
}
