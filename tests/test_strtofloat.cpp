/*
 * Checks which texts StrToFloat accepts, which double it returns, and which exception and message
 * it gives for the rest. Hand-written tables run first: patterns with placeholder separators are
 * expanded for ',' and '.', and results are compared bit for bit or by exact message. A property
 * test then feeds generated texts to both StrToFloat and an independent judge, which decides
 * membership with a regex and takes the reference value from std::from_chars or strtod_l. One
 * seeded generator supplies those texts for both separators, so the order of its calls determines
 * what is tested. Outcomes are counted per separator so that a lopsided run fails.
 */
#include "platform/gui/StrToFloat.h"

#include "platform/gui/Exceptions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <random>
#include <regex>
#include <string>

namespace {

const QChar kSeparators[] = {QChar(u','), QChar(u'.')};

// Table texts are written with '#' standing for the decimal separator under
// test and '^' for the other one; each row runs under ',' and under '.'.
QString Under(QChar separator, QString pattern)
{
    // Whatever is not ',' gets ',' as its opposite, so this works for the two entries of
    // kSeparators only. With ',' the pattern "1^000#5" becomes "1.000,5"; with '.' it becomes
    // "1,000.5".
    const QChar other = separator == QChar(u',') ? QChar(u'.') : QChar(u',');
    pattern.replace(QChar(u'#'), separator);
    pattern.replace(QChar(u'^'), other);
    return pattern;
}

QString Repeat(char16_t c, qsizetype count)
{
    return QString(count, QChar(c));
}

std::uint64_t Bits(double value)
{
    // Comparing bit patterns tells -0.0 from 0.0, which == would treat as equal, and allows no
    // rounding tolerance.
    return std::bit_cast<std::uint64_t>(value);
}

std::string Printable(const QString& text)
{
    // Keeps failure output readable: some texts here have a million characters, and others hold
    // control characters or a NUL. The loop sees UTF-16 units, so each escape has exactly four hex
    // digits and fits the buffer with its terminator.
    std::string out;
    for (const QChar c : text.left(120)) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7f) {
            out += static_cast<char>(u);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(u));
            out += buffer;
        }
    }
    if (text.size() > 120)
        out += "...(" + std::to_string(text.size()) + " chars)";
    return out;
}

QString NotANumberMessage(const QString& text)
{
    // Joined with + and not with QString::arg, so that a text such as "%1 %2" stays in the message
    // unchanged.
    return QStringLiteral("'") + text + QStringLiteral("' is not a valid floating point value");
}

// Expects the text to be rejected with an exception of type E and the message.
template <class E>
void ExpectRejected(const QString& text, QChar separator, const QString& message)
{
    SCOPED_TRACE(Printable(text));
    // A returned value is a failure in itself; without ADD_FAILURE a text wrongly accepted would
    // pass unnoticed. An exception that is not an E leaves this function uncaught.
    try {
        const double value = StrToFloat(text, separator);
        ADD_FAILURE() << "accepted as " << value;
    } catch (const E& e) {
        EXPECT_EQ(e.Message, message);
    }
}

// The decimal digits of mantissa * 5^power, so that the text
// "<digits>e-<power>" is exactly mantissa * 2^-power.
QString ExactBinaryDigits(std::uint64_t mantissa, int power)
{
    // Works on decimal text because the result far exceeds any built-in integer. Each round
    // multiplies by 5, last digit first. For mantissa 3 and power 2 the digits go 3, 15, 75, and
    // 75e-2 is 0.75, which is 3 * 2^-2.
    std::string digits = std::to_string(mantissa);
    for (int k = 0; k < power; ++k) {
        int carry = 0;
        for (auto d = digits.rbegin(); d != digits.rend(); ++d) {
            const int product = (*d - '0') * 5 + carry;
            *d = static_cast<char>('0' + product % 10);
            carry = product / 10;
        }
        // The largest product is 9 * 5 + 4 = 49, so the carry never exceeds 4 and one new leading
        // digit is enough.
        if (carry != 0)
            digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
    return QString::fromStdString(digits);
}

// ---------------------------------------------------------------------------

struct Accepted {
    // A pattern for Under, not the final text: '#' marks where the separator goes.
    QString text;
    // Compared through Bits, so the sign of a zero counts.
    double expected;
};

TEST(StrToFloat, AcceptsTheGrammarAndRoundsToNearest)
{
    const double maxDouble = std::numeric_limits<double>::max();
    // The smallest positive double, 2^-1074. Half of it lies between 2.4703282292062327e-324 and
    // 2.4703282292062328e-324, which is why the first of these rows gives zero and the second
    // gives this value.
    const double minSubnormal = std::numeric_limits<double>::denorm_min();
    // Exactly halfway between the subnormals with mantissas 2^52 - 2 and
    // 2^52 - 1; its 768 significant digits are the most a tie can have.
    const QString tie = ExactBinaryDigits((std::uint64_t{1} << 53) - 3, 1075);
    // The rows below shift the decimal point by hand and rely on this length: "0#" before the tie
    // divides it by 10^768, and e-307 supplies the rest of the 1075.
    ASSERT_EQ(tie.size(), 768);
    // A subnormal has a zero exponent field, so its bits are simply its mantissa: this one is 2^52
    // - 2, and the next is 2^52 - 1. An exact tie goes to the even one, and a further nonzero
    // digit moves it to the odd one.
    const double evenBelowTie = std::bit_cast<double>(std::uint64_t{0x000F'FFFF'FFFF'FFFE});
    const double oddAboveTie = std::bit_cast<double>(std::uint64_t{0x000F'FFFF'FFFF'FFFF});
    // Several rows pair a long run of zeros with an exponent that cancels it: "0#", 1000 zeros and
    // "1" is 10^-1001, and e1001 brings it back to 1. Clamping the exponent before counting the
    // zeros would give a wrong value here.
    const Accepted cases[] = {
        {"1", 1.0},
        {"  1  ", 1.0},
        {"+1", 1.0},
        {"-2#5e1", -25.0},
        {"7E-1", 0.7},
        {"0#5", 0.5},
        {"#5", 0.5},
        {"5#", 5.0},
        {" -#25E+2 ", -25.0},
        {"0", 0.0},
        {"-0", -0.0},
        {"-0#0e-5", -0.0},
        {"0e999999999", 0.0},
        {"0#000e99999999999999999999", 0.0},
        {"1e0000000000000000000000001", 10.0},
        {"1e" + Repeat(u'0', 10000) + "5", 1e5},
        {Repeat(u'0', 1000000) + "1", 1.0},
        {"0#" + Repeat(u'0', 1000) + "1e1001", 1.0},
        {"1234567890123456789012345678901234567890", 1234567890123456789012345678901234567890.0},
        {"0#1", 0.1},
        {"3#141592653589793238462643383279", 3.141592653589793},
        // 2^53 + 1 lies halfway between two doubles: ties go to the even one,
        // and any nonzero digit after it, however far, rounds up.
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740993#" + Repeat(u'0', 800), 9007199254740992.0},
        {"9007199254740993#" + Repeat(u'0', 800) + "1", 9007199254740994.0},
        {"9007199254740993" + Repeat(u'0', 800) + "1e-801", 9007199254740994.0},
        {tie + "e-1075", evenBelowTie},
        {tie + Repeat(u'0', 100) + "1e-1176", oddAboveTie},
        {"0#" + tie + Repeat(u'0', 5000) + "1e-307", oddAboveTie},
        {"1#7976931348623157e308", maxDouble},
        {"1#7976931348623158e308", maxDouble},
        {"-1#7976931348623157e308", -maxDouble},
        {"4e-320", 4e-320},
        {"4#9406564584124654e-324", minSubnormal},
        {"2#4703282292062328e-324", minSubnormal},
        {"2#4703282292062327e-324", 0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1e-99999999999999999999", 0.0},
    };
    for (const QChar separator : kSeparators) {
        for (const Accepted& c : cases) {
            const QString text = Under(separator, c.text);
            SCOPED_TRACE(Printable(text));
            EXPECT_EQ(Bits(StrToFloat(text, separator)), Bits(c.expected));
        }
    }
}

TEST(StrToFloat, RejectsEverythingElseQuotingTheTextAsGiven)
{
    // The rows with a NUL are put together from QChar, since a plain literal would end at the NUL
    // and leave just "1" or an empty text. The '^' rows hold the opposite separator, which must be
    // refused even where it would group thousands.
    const QString cases[] = {
        "",
        " ",
        "   ",
        "#",
        " # ",
        "+",
        "-",
        "+#",
        "1e",
        "1e+",
        "1E-",
        "e5",
        "#e5",
        "1 e5",
        "1e 5",
        "+ 1",
        "1\t",
        "\t1",
        "1\n",
        "\r\n1",
        QString("1") + QChar(u'\0'),
        QString(QChar(u'\0')) + "1",
        QString::fromUtf16(u"\u0661"),          // Arabic-Indic digit one
        QString::fromUtf16(u"\uFF11"),          // fullwidth digit one
        QString::fromUtf16(u"1\u00A0"),         // trailing non-breaking space
        QString::fromUtf16(u"\u00A01"),
        QString::fromUtf16(u"1\u00A0000"),
        QString::fromUtf16(u"\u0105"),          // a with ogonek
        "0^5",
        "1^000#5",
        "1 000",
        "1'000",
        "inf",
        "-inf",
        "Infinity",
        "nan",
        "NaN",
        "0x10",
        "1#2#3",
        "##5",
        "1##",
        "+-1",
        "--1",
        "++1",
        "1-",
        "1+",
        "1e5x",
        "1 2",
        "1e1#5",
        "1e--5",
        "1e5e5",
        "1d5",
        "%1",
        "1%1",
        "%1 %2 %3",
    };
    for (const QChar separator : kSeparators) {
        for (const QString& pattern : cases) {
            const QString text = Under(separator, pattern);
            ExpectRejected<EConvertError>(text, separator, NotANumberMessage(text));
        }
    }
}

TEST(StrToFloat, RejectionMessagesAreExact)
{
    // Messages are spelled out instead of built with NotANumberMessage, so a mistake in that
    // helper cannot hide in both the expectation and the check.
    const struct {
        QString text;
        QChar separator;
        QString message;
    } cases[] = {
        {"", u',', "'' is not a valid floating point value"},
        {"0.5", u',', "'0.5' is not a valid floating point value"},
        {"0,5", u'.', "'0,5' is not a valid floating point value"},
        {" 1\t", u'.', "' 1\t' is not a valid floating point value"},
        {"%1x%2", u',', "'%1x%2' is not a valid floating point value"},
    };
    for (const auto& c : cases)
        ExpectRejected<EConvertError>(c.text, c.separator, c.message);
}

TEST(StrToFloat, RejectsValuesBeyondTheDoubleRangeAsOverflow)
{
    // These rows are well-formed numbers, so they must raise EOverflow and not EConvertError.
    // 1#797693134862315808e308 lies just above the midpoint past the largest double, whereas
    // 1#7976931348623158e308 in the accepted table lies just below it and rounds down. The last
    // row is 10^-1001 * 10^1310 = 10^309, too large despite its leading zeros.
    const QString cases[] = {
        "1e400",
        "-1e400",
        " 1e309 ",
        "1e99999999999999999999",
        "-1e" + Repeat(u'9', 5000),
        "1#797693134862315808e308",
        "-1#797693134862315808e308",
        "1" + Repeat(u'0', 1000000),
        "0#" + Repeat(u'0', 1000) + "1e1310",
    };
    for (const QChar separator : kSeparators)
        for (const QString& pattern : cases)
            ExpectRejected<EOverflow>(Under(separator, pattern), separator, QStringLiteral("Floating point overflow"));
}

TEST(StrToFloat, OneArgumentFormUsesTheLocaleSeparator)
{
    const QChar separator = LocaleDecimalSeparator();
    EXPECT_FALSE(separator.isNull());
    // If the locale uses '.' or ',', one of the first two texts parses as 1.25 and the other is
    // rejected, so both values and messages get compared.
    for (const QString& text : {QString("12.5e-1"), QString("12,5e-1"), QString(" -7 ")}) {
        SCOPED_TRACE(Printable(text));
        QString twoArgument;
        QString oneArgument;
        try {
            // Seventeen significant digits are enough to tell any two different doubles apart, so
            // comparing the texts compares the values.
            twoArgument = QString::number(StrToFloat(text, separator), 'g', 17);
        } catch (const Exception& e) {
            twoArgument = e.Message;
        }
        // A separate try block, so that a rejection in the two-argument call does not skip this
        // one.
        try {
            oneArgument = QString::number(StrToFloat(text), 'g', 17);
        } catch (const Exception& e) {
            oneArgument = e.Message;
        }
        EXPECT_EQ(oneArgument, twoArgument);
    }
}

// ---------------------------------------------------------------------------
// Property test: random and mutated texts against an independent oracle.

class Oracle {
public:
    // For ',' the number part reads [0-9]+[,]?[0-9]*|[,][0-9]+, so a lone separator without digits
    // never matches. The separator sits in a bracket class, where the escaped '.' still means just
    // a dot.
    explicit Oracle(char separator)
        : separator_(separator),
          grammar_(std::string(R"( *[+-]?([0-9]+[)") + Escaped(separator) + R"(]?[0-9]*|[)"
                   + Escaped(separator) + R"(][0-9]+)([eE][+-]?[0-9]+)? *)")
    {
    }

    // Whether the text belongs to the grammar. Runs of digits and runs of
    // spaces are shortened to one character first, which keeps membership
    // (every digit run sits inside one digit class of the pattern, every
    // space run inside one " *"). A text in the grammar then has at most nine
    // characters, so longer ones are rejected without running the regex.
    bool Accepts(const QString& text) const
    {
        // "  -12.5e+10 " shortens to " -1.5e+1 ", which is exactly nine characters: space, sign,
        // digit, separator, digit, e, sign, digit, space. The limit also keeps std::regex away
        // from very long input, on which some implementations recurse deeply.
        std::string shortened;
        char previous = 0;
        for (const QChar c : text) {
            // No character outside ASCII belongs to the grammar, and leaving here keeps the
            // narrowing cast below lossless.
            if (c.unicode() > 0x7f)
                return false;
            const char a = static_cast<char>(c.unicode());
            const bool collapsible = a == ' ' || (a >= '0' && a <= '9');
            const bool sameRun = (a == ' ' && previous == ' ')
                                 || (a >= '0' && a <= '9' && previous >= '0' && previous <= '9');
            if (!(collapsible && sameRun))
                shortened += a;
            // Updated for dropped characters as well, so that a run of any length collapses to its
            // first character.
            previous = a;
            if (shortened.size() > 9)
                return false;
        }
        // regex_match must cover the whole text, so trailing characters cause a rejection.
        return std::regex_match(shortened, grammar_);
    }

    // The text of an accepted number as std::from_chars and strtod read it.
    std::string Normalized(const QString& text) const
    {
        // Only for texts that Accepts has approved; the cast to char relies on that.
        std::string out;
        for (const QChar c : text) {
            const char a = static_cast<char>(c.unicode());
            // from_chars takes neither leading spaces nor a leading '+'. A '+' in the exponent is
            // allowed and stays, because out is no longer empty by then: " +2,5E+3 " becomes
            // "2.5E+3" under ','.
            if (a == ' ' || (a == '+' && out.empty()))
                continue;
            out += a == separator_ ? '.' : a;
        }
        return out;
    }

private:
    static std::string Escaped(char c) { return c == '.' ? "\\." : std::string(1, c); }

    char separator_;
    std::regex grammar_;
};

class CLocale {
public:
    // A private "C" locale makes strtod_l read '.' as the separator whatever locale the process
    // runs in. The object owns the handle, and copying is deleted so that it is freed once.
    CLocale() : locale_(newlocale(LC_ALL_MASK, "C", nullptr)) {}
    ~CLocale() { freelocale(locale_); }
    CLocale(const CLocale&) = delete;
    CLocale& operator=(const CLocale&) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_;
};

class TextMaker {
public:
    explicit TextMaker(std::uint64_t seed) : random_(seed) {}

    // Returns 0 to n - 1, so n must be at least 1. Each call advances the shared generator, so
    // adding or removing one changes all texts generated afterwards.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QChar AnyChar()
    {
        // Repeated entries raise the odds of zeros, separators and spaces, which makes random
        // mixes land near the grammar more often.
        static const char16_t alphabet[] = {
            u'0', u'1', u'2', u'5', u'9', u'0', u'7', u'3', u'.', u',', u'.', u',',
            u'+', u'-', u'e', u'E', u' ', u' ', u'\t', u'\n', u'\0', u'x', u'%', u'#',
            u'\u0105', u'\u00A0', u'\u0660', u'\u0661', u'\uFF10', u'\u2212', u'\u00B7',
        };
        return QChar(alphabet[Below(std::size(alphabet))]);
    }

    QString Digits(int count)
    {
        QString out;
        for (int k = 0; k < count; ++k)
            out += QChar(u'0' + Below(10));
        return out;
    }

    QString RandomMix(int length)
    {
        QString out;
        for (int k = 0; k < length; ++k)
            out += AnyChar();
        return out;
    }

    // A number in the grammar, with its magnitude often near the ends of the
    // double range.
    QString ValidNumber(QChar separator)
    {
        QString out = Repeat(u' ', Below(3) == 0 ? Below(4) : 0);
        const int sign = Below(3);
        if (sign == 1)
            out += u'+';
        if (sign == 2)
            out += u'-';
        if (Below(4) == 0)
            out += Repeat(u'0', Below(30));
        // A quarter of the numbers have no integer digits here; the others have 1 to 6, or now and
        // then up to 40.
        const int integerDigits = Below(4) == 0 ? 0 : 1 + Below(Below(5) == 0 ? 40 : 6);
        // Without integer digits at least one fraction digit is required, and the separator below
        // is then forced, so the result stays in the grammar.
        const int fractionDigits = integerDigits == 0 ? 1 + Below(20) : Below(20);
        out += Digits(integerDigits);
        if (integerDigits == 0 || Below(2) == 0)
            out += separator;
        // When no separator was written, these digits just lengthen the integer part: "12" and
        // "345" give "12345".
        out += Digits(fractionDigits);
        if (Below(3) != 0) {
            out += Below(2) == 0 ? u'e' : u'E';
            const int expSign = Below(3);
            if (expSign == 1)
                out += u'+';
            if (expSign == 2)
                out += u'-';
            if (Below(6) == 0)
                out += Repeat(u'0', Below(30));
            // Three in four exponents fall in 280 to 339. With a plus or no sign that straddles
            // the largest double, near 1.8e308; with a minus it straddles the subnormals and the
            // point where values round to zero.
            out += QString::number(Below(4) == 0 ? Below(1000) : 280 + Below(60));
        }
        out += Repeat(u' ', Below(3) == 0 ? Below(4) : 0);
        return out;
    }

    QString Mutated(QString text)
    {
        const int edits = 1 + Below(2);
        for (int k = 0; k < edits; ++k) {
            // May equal the size: an insertion then appends, while a removal or replacement does
            // nothing. The text can therefore come back unchanged or still valid, and the oracle
            // decides which it is.
            const int position = Below(static_cast<int>(text.size()) + 1);
            switch (Below(3)) {
            case 0:
                text.insert(position, AnyChar());
                break;
            case 1:
                if (position < text.size())
                    text.remove(position, 1);
                break;
            default:
                if (position < text.size())
                    text[position] = AnyChar();
                break;
            }
        }
        return text;
    }

private:
    std::mt19937_64 random_;
};

// The values index the counts array of the property test, so a new enumerator needs a larger array
// there.
enum class Outcome { Value, Rejected, Overflow };

// Checks one text against the oracle and reports what StrToFloat did with it.
Outcome CheckOne(const QString& text, QChar separator, const Oracle& oracle, const CLocale& c)
{
    // Decided before the call, so that each of the three ways out below can be checked against it:
    // EConvertError demands a text outside the grammar, while EOverflow and a returned value
    // demand one inside it.
    const bool accepted = oracle.Accepts(text);
    double value = 0.0;
    try {
        value = StrToFloat(text, separator);
    } catch (const EConvertError& e) {
        EXPECT_FALSE(accepted) << Printable(text);
        EXPECT_EQ(e.Message, NotANumberMessage(text)) << Printable(text);
        return Outcome::Rejected;
    } catch (const EOverflow& e) {
        EXPECT_TRUE(accepted) << Printable(text);
        EXPECT_EQ(e.Message, QStringLiteral("Floating point overflow")) << Printable(text);
        if (accepted) {
            const std::string normalized = oracle.Normalized(text);
            // strtod_l sets errno on a range error but does not clear it on success, so a stale
            // ERANGE has to be removed first.
            errno = 0;
            const double reference = strtod_l(normalized.c_str(), nullptr, c.get());
            // Both conditions matter, since ERANGE is also reported for results that are too
            // small.
            EXPECT_TRUE(std::isinf(reference) && errno == ERANGE) << Printable(text);
        }
        return Outcome::Overflow;
    }
    EXPECT_TRUE(accepted) << Printable(text) << " accepted as " << value;
    EXPECT_TRUE(std::isfinite(value)) << Printable(text);
    // Texts over 2000 characters are checked for acceptance and a finite result only, not for the
    // exact value.
    if (!accepted || text.size() > 2000)
        return Outcome::Value;

    const std::string normalized = oracle.Normalized(text);
    double reference = 0.0;
    const char* const end = normalized.data() + normalized.size();
    const std::from_chars_result result = std::from_chars(normalized.data(), end, reference);
    // The reference counts only if from_chars consumed the whole text; stopping early would
    // compare against a prefix.
    EXPECT_EQ(result.ptr, end) << normalized;
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves out-of-range values unset; glibc's strtod gives
        // the zero the text rounds to (or infinity, which must not happen here).
        reference = strtod_l(normalized.c_str(), nullptr, c.get());
        // An infinity here would mean that the text overflows, and StrToFloat should have thrown
        // instead of returning.
        EXPECT_FALSE(std::isinf(reference)) << normalized;
    } else {
        EXPECT_EQ(result.ec, std::errc()) << normalized;
    }
    EXPECT_EQ(Bits(value), Bits(reference)) << normalized;
    return Outcome::Value;
}

TEST(StrToFloat, PropertyAcceptsExactlyTheGrammarAndMatchesFromChars)
{
    const CLocale c;
    // A fixed seed repeats the same texts on each run with the same standard library. The maker
    // lives outside the loop, so the second separator gets different texts from the first.
    TextMaker maker(0x5A52'5645'4E41'0001ULL);
    for (const QChar separator : kSeparators) {
        const Oracle oracle(static_cast<char>(separator.unicode()));
        int counts[3] = {0, 0, 0};
        auto check = [&](const QString& text) {
            ++counts[static_cast<int>(CheckOne(text, separator, oracle, c))];
        };

        // HasFailure covers the whole test, so the first mismatch ends the generation for the
        // remaining loops and separators instead of flooding the log. The counts checked at the
        // end may then fall short too.
        for (int k = 0; k < 6000 && !HasFailure(); ++k)
            check(maker.RandomMix(maker.Below(12)));
        for (int k = 0; k < 6000 && !HasFailure(); ++k)
            check(maker.ValidNumber(separator));
        for (int k = 0; k < 6000 && !HasFailure(); ++k)
            check(maker.Mutated(maker.ValidNumber(separator)));

        // A few very long texts.
        for (int k = 0; k < 3 && !HasFailure(); ++k) {
            const QString digits = maker.Digits(100000);
            check(digits);
            // The 60000 integer digits stay below 1e60000, and e-99990 brings the value below
            // 1e-39990, far under the smallest subnormal. The text must therefore be accepted as a
            // finite number and not reported as an overflow.
            check(Repeat(u' ', 50000) + "-" + digits.left(60000) + separator + digits.mid(60000)
                  + "e-99990 ");
            check(maker.Mutated(digits + separator + digits.left(500) + "E+" + digits.left(300)));
            check(maker.RandomMix(100000));
        }

        // Every outcome must be reached often, or the test proves little.
        EXPECT_GT(counts[static_cast<int>(Outcome::Value)], 5000);
        EXPECT_GT(counts[static_cast<int>(Outcome::Rejected)], 5000);
        EXPECT_GT(counts[static_cast<int>(Outcome::Overflow)], 100);
    }
}

} // namespace
