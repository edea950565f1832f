/*
 * Turns the token that a peek left pending into a number, a boolean or null. The read methods
 * first make sure a token is peeked, then branch on FPeeked, and set it back to jstNone once the
 * value is delivered, so that the next call peeks afresh. Values that the direct conversions
 * refuse go on as text to BufferedToDouble, which parks them in FPeekedString as jstBuffered. When
 * that conversion throws, the value is still pending and a later read can take it. A token of the
 * wrong kind raises EInvalidStateException and stays pending too.
 */
#include "json/VornJSONReader.h"

#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/RtlErrors.h"
#include "json/JSONReadFastPaths.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorn {

namespace {

// Decimal text with an optional sign as a 64-bit integer.
bool textToInt64(QStringView text, std::int64_t& value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // An empty text and a lone sign hold no digits and are no number.
    if (i == n)
        return false;
    std::int64_t v = 0; // negative running value reaches the smallest integer
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, std::int64_t(c - u'0'), &v))
            return false;
    }
    if (!negative) {
        // The smallest integer has no positive counterpart: "9223372036854775808" without a minus
        // is refused here, before the negation could overflow.
        if (v == INT64_MIN)
            return false;
        v = -v;
    }
    value = v;
    return true;
}

// Rounds to the nearest 64-bit integer, halves to even; out of range raises EInvalidOp.
std::int64_t roundToInt64(double d)
{
    // The negated form also refuses NaN, for which both comparisons are false. The upper bound is
    // exclusive because 2^63 does not fit, while -2^63 does.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw EInvalidOp();
    return std::int64_t(std::nearbyint(d));
}

using jsonfast::scaledExact;

// Plain number characters with at most 19 significant digits that form an integer below 2^53,
// scaled by a power of ten of at most 22 either way: one exact division or multiplication,
// rounded once, is the correctly rounded value, the one from_chars gives. False for anything else.
bool fastDecimal(const char* p, const char* e, double& value)
{
    const bool negative = p < e && *p == '-';
    p += negative;
    std::uint64_t m = 0;
    int significant = 0;
    int scale = 0;
    bool any = false;
    bool fraction = false;
    for (; p < e; ++p) {
        const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
        if (digit <= 9) {
            any = true;
            // Leading zeros do not count: 0.00123 gives 3 significant digits, m = 123 and scale =
            // -5.
            if (m != 0 || digit != 0)
                ++significant;
            // Nineteen digits still fit 64 bits without a sign, so m cannot wrap below.
            if (significant > 19)
                return false;
            m = m * 10 + digit;
            scale -= fraction;
        } else if (*p == '.' && !fraction) {
            fraction = true;
        } else {
            break;
        }
    }
    if (!any)
        return false;
    if (p < e) {
        if ((*p | 0x20) != 'e')
            return false;
        ++p;
        const bool negativeExponent = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+'))
            ++p;
        int exponent = 0;
        if (p == e)
            return false;
        for (; p < e; ++p) {
            const unsigned digit = unsigned(static_cast<unsigned char>(*p)) - '0';
            // Testing before the multiplication keeps exponent at 10009 or less, far from
            // overflowing an int.
            if (digit > 9 || exponent > 1000)
                return false;
            exponent = exponent * 10 + int(digit);
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    // For 1.50e3, m is 150 and scale is -2 + 3 = 1, which gives 1500.
    if (m > (std::uint64_t(1) << 53) || scale < -22 || scale > 22)
        return false;
    value = scaledExact(m, scale, negative);
    return true;
}

// JSON number characters as a double with the given decimal separator.
bool numberToDouble(const char* b, const char* e, char16_t sep, double& value)
{
    // With another separator, a number that holds a dot is not taken here; ReadDouble then hands
    // its text to BufferedToDouble, which converts by the configured separator.
    if (sep != u'.' && std::memchr(b, '.', size_t(e - b)))
        return false;
    if (fastDecimal(b, e, value))
        return true;
    // Underflow reads as zero; overflow is no number.
    return decimalToDouble(b, e, value);
}

} // namespace

// Makes the text the pending value before converting it, so that it is not lost when the
// conversion throws; ReadFloat depends on this. After a success the caller must clear
// FPeekedString and reset FPeeked, since both are still set on return.
double VornJSONReader::BufferedToDouble(const QString& text)
{
    FPeekedString = text;
    FPeeked = jstBuffered;
    double d = 0;
    if (!textToFloat(text, d, formatSettings().decimalSeparator))
        throw EConvertError::invalidFloat(text);
    return d;
}

// Tries the text as a plain integer first, which keeps all 64 bits exact. Other forms go through a
// double, so 1e3 reads as 1000.
std::int64_t VornJSONReader::ReadInt64()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstInt64:
        FPeeked = jstNone;
        return FPeekedInt64;
    case jstDoubleQuoted: {
        text = InternalReadQuoted();
        std::int64_t v;
        if (textToInt64(text, v)) {
            FPeeked = jstNone;
            return v;
        }
        break;
    }
    case jstNumber: {
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        std::int64_t v;
        if (textToInt64(text, v)) {
            FPeeked = jstNone;
            return v;
        }
        break;
    }
    case jstBuffered:
        text = FPeekedString;
        break;
    default:
        throw EInvalidStateException(jstInt64);
    }
    const double d = BufferedToDouble(text);
    const std::int64_t r = roundToInt64(d);
    // A fraction shows as a difference: 2.5 rounds to 2, and 2 != 2.5 throws with the value still
    // buffered.
    if (double(r) != d)
        throw EInvalidStateException(jstInt64);
    FPeekedString.clear();
    FPeeked = jstNone;
    return r;
}

std::int32_t VornJSONReader::ReadInteger()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstInt64:
        // Throws before FPeeked is reset, so a number that is too large here can still be read by
        // ReadInt64 or ReadDouble.
        if (FPeekedInt64 < INT32_MIN || FPeekedInt64 > INT32_MAX)
            throw EInvalidStateException(jstInt64);
        FPeeked = jstNone;
        return std::int32_t(FPeekedInt64);
    case jstDoubleQuoted: {
        text = InternalReadQuoted();
        std::int64_t v;
        if (textToInt64(text, v) && v >= INT32_MIN && v <= INT32_MAX) {
            FPeeked = jstNone;
            return std::int32_t(v);
        }
        break;
    }
    case jstNumber: {
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        std::int64_t v;
        if (textToInt64(text, v) && v >= INT32_MIN && v <= INT32_MAX) {
            FPeeked = jstNone;
            return std::int32_t(v);
        }
        break;
    }
    case jstBuffered:
        text = FPeekedString;
        break;
    default:
        throw EInvalidStateException(jstInt64);
    }
    const double d = BufferedToDouble(text);
    // Keeps the low 32 bits, so a value outside the 32-bit range changes and fails the comparison
    // below: 4294967297 becomes 1.
    const std::int32_t r = std::int32_t(std::uint32_t(std::uint64_t(roundToInt64(d))));
    if (double(r) != d)
        throw EInvalidStateException(jstInt64);
    FPeekedString.clear();
    FPeeked = jstNone;
    return r;
}

double VornJSONReader::ReadDouble()
{
    EnsurePeeked();
    QString text;
    switch (FPeeked) {
    case jstInt64:
        FPeeked = jstNone;
        // Integers beyond 2^53 may be rounded here: 9007199254740993 reads as 9007199254740992.
        return double(FPeekedInt64);
    case jstNumber: {
        double d;
        // Uses the digits kept by the scan without parsing the characters again: 0.25 is 25 with
        // scale -2. A number with a dot may go this way only while the dot is the decimal
        // separator, the same rule as in numberToDouble.
        if (FPeekedExact && (!FPeekedDot || formatSettings().decimalSeparator == u'.')) {
            FPeeked = jstNone;
            return scaledExact(FPeekedDigits, FPeekedScale, FPeekedNegative);
        }
        if (numberToDouble(FPeekedNumber.data(), FPeekedNumber.data() + FPeekedNumberLength,
                           formatSettings().decimalSeparator.unicode(), d)) {
            FPeeked = jstNone;
            return d;
        }
        text = QString::fromLatin1(FPeekedNumber.data(), FPeekedNumberLength);
        break;
    }
    case jstDoubleQuoted:
        text = InternalReadQuoted();
        break;
    case jstBuffered:
        text = FPeekedString;
        break;
    default:
        throw EInvalidStateException(jstNumber);
    }
    const double d = BufferedToDouble(text);
    FPeekedString.clear();
    FPeeked = jstNone;
    return d;
}

double VornJSONReader::ReadFloat()
{
    try {
        return ReadDouble();
    } catch (const EConvertError&) {
        double d;
        // ReadDouble leaves a refused value as jstBuffered, so its text can be tried once more
        // here. If this fails as well, the first exception goes on and the value stays pending.
        if (FPeeked != jstBuffered || !roundedMaxToDouble(FPeekedString, formatSettings().decimalSeparator, d))
            throw;
        FPeekedString.clear();
        FPeeked = jstNone;
        return d;
    }
}

bool VornJSONReader::ReadBoolean()
{
    EnsurePeeked();
    if (FPeeked != jstTrue && FPeeked != jstFalse)
        throw EInvalidStateException(jstTrue);
    // The peek has already consumed the word, so the value is known from FPeeked alone and must be
    // taken before the reset.
    const bool value = FPeeked == jstTrue;
    FPeeked = jstNone;
    return value;
}

void VornJSONReader::ReadNull()
{
    EnsurePeeked();
    if (FPeeked != jstNull)
        throw EInvalidStateException(jstNull);
    FPeeked = jstNone;
}

} // namespace vorn
