/*
 * Turns the input bytes into the peeked state that the read methods act on. DoPeek uses the scope
 * on top of FStack to decide which punctuation must come next, and ReadValue classifies the value
 * behind it. Punctuation, keywords and numbers are consumed while peeking, whereas a quoted text
 * or name loses just its opening quote. DoPeek moves the scope on as it runs, so it must run once
 * per token; EnsurePeeked sees to that by calling it only while FPeeked is jstNone. Numbers try a
 * one-pass scan first and fall back to a character-by-character scanner that also raises the
 * errors.
 */
#include "json/VornJSONReader.h"

#include "json/JSONReadFastPaths.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// ccLiteral must stay 0: the table starts zeroed, so a byte not listed in makeClassTable counts as
// part of a word or number.
enum CharClass : std::uint8_t { ccLiteral = 0, ccWhite = 1, ccTerminator = 2 };

// Whitespace (TAB LF FF CR SPACE) and the other characters that may end a keyword or a number.
constexpr std::array<std::uint8_t, 256> makeClassTable()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {'\t', '\n', '\f', '\r', ' '})
        t[c] = ccWhite;
    // The double quote is not among them, so a number directly followed by one is malformed.
    for (unsigned char c : {'/', '\\', ';', '#', '{', '}', '[', ']', ':', ',', '\''})
        t[c] = ccTerminator;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClassTable();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
inline bool isTerminator(char c) { return kClass[static_cast<unsigned char>(c)] != ccLiteral; }

} // namespace

[[gnu::always_inline]] inline VornJSONState VornJSONReader::ReadValue()
{
    const char c = NextNonWhite();
    if ((c >= '0' && c <= '9') || c == '-') {
        // A stack of one entry holds only the document, so the value about to be read is the root,
        // which must be an object or an array.
        if (FStackSize == 1)
            throw EObjectOrArrayExpected();
        // "-INF" starts like a number, and PeekNumber would throw at its letter, so the word is
        // tried first.
        if (c == '-' && FFloatWords) {
            const VornJSONState word = PeekFloatWord();
            if (word != jstNone)
                return word;
        }
        return PeekNumber(c);
    }
    // A 0 in c may be the end of the input or a zero byte in it; this flag tells them apart, so
    // that no word is looked for past the end.
    const bool atEnd = FReader.Eof();
    if (!atEnd) {
        switch (c) {
        case '{':
            FReader.MoveNext(1);
            return jstBeginObject;
        case '[':
            FReader.MoveNext(1);
            return jstBeginArray;
        case '"':
            if (FStackSize == 1)
                throw EObjectOrArrayExpected();
            FReader.MoveNext(1);
            return jstDoubleQuoted;
        // The bracket of an empty array is taken in DoPeek, so one found here stands where a value
        // is due, as in [1,].
        case ']':
            throw EExpectedValue();
        default:
            break;
        }
    }
    if (FStackSize == 1)
        throw EObjectOrArrayExpected();
    if (!atEnd) {
        // Must come before the keywords: PeekKeyword would take the first letter of NAN for the
        // start of null and throw at the second.
        if (FFloatWords) {
            const VornJSONState word = PeekFloatWord();
            if (word != jstNone)
                return word;
        }
        const VornJSONState keyword = PeekKeyword(c);
        if (keyword != jstNone)
            return keyword;
        const VornJSONState number = PeekNumber(c);
        if (number != jstNone)
            return number;
    }
    throw EExpectedValue();
}


// NextNonWhite gives 0 at the end of the input, which none of the characters looked for is.
VornJSONState VornJSONReader::DoPeek()
{
    // A reference, so the assignments below change the scope on the stack, and the next peek
    // continues from the new one.
    VornJSONScope& top = FStack[size_t(FStackSize - 1)];
    // The compact form of the commonest step: a member's colon and its value.
    if (top == jscDanglingName) {
        // Only a colon right at the read position is taken here. Whitespace before it, or another
        // character, is left to the jscDanglingName case below.
        const qsizetype pos = FReader.Position();
        if (pos < FReader.Size() && FReader.Data()[pos] == ':') {
            top = jscNonEmptyObject;
            FReader.SetPosition(pos + 1);
            return ReadValue();
        }
    }
    // Every step that is followed by a value ends at the one ReadValue below (inlined once).
    switch (top) {
    case jscEmptyArray:
        // From now on a comma or the closing bracket is due. In [1, 2] the first peek comes
        // through here to the 1, the second takes the comma in the next case and reads the 2, and
        // the third finds the bracket.
        top = jscNonEmptyArray;
        if (NextNonWhite() == ']') {
            FReader.MoveNext(1);
            return jstEndArray;
        }
        break;
    case jscNonEmptyArray: {
        const char c = NextNonWhite();
        if (c == ',') {
            FReader.MoveNext(1);
            break;
        }
        if (c == ']') {
            FReader.MoveNext(1);
            return jstEndArray;
        }
        throw EUnterminatedArray();
    }
    case jscEmptyObject: {
        // Set ahead for the name about to be reported: the peek after it must find the colon.
        top = jscDanglingName;
        const char c = NextNonWhite();
        if (c == '"') {
            FReader.MoveNext(1);
            return jstDoubleQuotedName;
        }
        if (c == '}') {
            FReader.MoveNext(1);
            return jstEndObject;
        }
        throw ENameExpected();
    }
    case jscNonEmptyObject: {
        top = jscDanglingName;
        {
            // The compact form: a comma and the name's quote.
            const qsizetype pos = FReader.Position();
            // The size test covers both bytes, so the second one is not read past the end.
            if (pos + 1 < FReader.Size() && FReader.Data()[pos] == ',' && FReader.Data()[pos + 1] == '"') {
                FReader.SetPosition(pos + 2);
                return jstDoubleQuotedName;
            }
        }
        const char c = NextNonWhite();
        if (c == '}') {
            FReader.MoveNext(1);
            return jstEndObject;
        }
        if (c == ',') {
            FReader.MoveNext(1);
            // After a comma a name is required, so {"a":1,} raises ENameExpected and does not end
            // the object.
            if (NextNonWhite() == '"') {
                FReader.MoveNext(1);
                return jstDoubleQuotedName;
            }
            throw ENameExpected();
        }
        throw EUnterminatedObject();
    }
    case jscDanglingName:
        top = jscNonEmptyObject;
        if (NextNonWhite() != ':')
            throw EColonExpected();
        FReader.MoveNext(1);
        break;
    case jscEmptyDocument:
        // Once the root has begun, the document scope accepts nothing more than whitespace after
        // it, which the next case checks.
        top = jscNonEmptyDocument;
        break;
    case jscNonEmptyDocument:
        SkipWhitespace();
        if (FReader.Eof())
            return jstEOF;
        throw EMultipleRootNotAllowed();
    }
    return ReadValue();
}

// Consumes input only when a whole word matches; otherwise it returns jstNone with the position
// unchanged, so the caller can try other kinds of value.
VornJSONState VornJSONReader::PeekFloatWord()
{
    static const char* const words[] = {"nan", "inf", "-inf"};
    const char* const d = FReader.Data() + FReader.Position();
    const qsizetype left = FReader.Size() - FReader.Position();
    for (const char* word : words) {
        const qsizetype n = qsizetype(std::strlen(word));
        // The word must reach the end of the input or be followed by a terminator, so "infinite"
        // is not taken as "inf".
        if (left < n || (left > n && !isTerminator(d[n])))
            continue;
        bool same = true;
        // Setting bit 0x20 lowers a letter and leaves the minus sign as it is.
        for (qsizetype i = 0; i < n && same; ++i)
            same = (d[i] | 0x20) == word[i];
        if (!same)
            continue;
        std::memcpy(FPeekedNumber.data(), d, size_t(n));
        FPeekedNumber[size_t(n)] = 0;
        FPeekedNumberLength = int(n);
        // Without this, ReadDouble could use the digits kept from an earlier number instead of
        // these characters.
        FPeekedExact = false;
        FReader.MoveNext(n);
        return jstNumber;
    }
    return jstNone;
}

// The first letter decides: with t, f or n in either case the word must be completed, or an
// exception follows. For another letter nothing is consumed and jstNone is returned.
VornJSONState VornJSONReader::PeekKeyword(char first)
{
    const char* rest;
    VornJSONState result;
    switch (first | 0x20) {
    case 't':
        rest = "rue";
        result = jstTrue;
        break;
    case 'f':
        rest = "alse";
        result = jstFalse;
        break;
    case 'n':
        rest = "ull";
        result = jstNull;
        break;
    default:
        return jstNone;
    }
    FReader.MoveNext(1);
    for (; *rest; ++rest) {
        // Raises EEndOfInputReached when the input ends inside the word, as in "tr".
        const char c = FReader.NextChar();
        if ((c | 0x20) != *rest)
            throw EExpectedValue();
    }
    // Refuses a longer word such as "trueish".
    if (!FReader.Eof() && !isTerminator(FReader.PeekChar()))
        throw EExpectedValue();
    return result;
}

// A well-formed number of at most 254 characters followed by a terminator, read in one pass;
// jstNone for anything else (errors, the end of the input, long integers), which the
// character-by-character scanner then decides. A number with a fraction or an exponent also keeps
// its digits as an integer and a power of ten when ReadDouble can take them exactly: at most 19
// significant digits forming an integer up to 2^53, a power within +-22 (one exact division or
// multiplication, rounded once, is then the correctly rounded value, the one from_chars gives).
[[gnu::always_inline]] inline VornJSONState VornJSONReader::PeekWellFormedNumber(const char* d, qsizetype start,
                                                                                    qsizetype size)
{
    // Characters below '0' wrap to large unsigned values, so a single test against 9 covers both
    // ends of the digit range.
    const auto digitAt = [d](qsizetype i) { return unsigned(static_cast<unsigned char>(d[i]) - '0'); };
    qsizetype p = start;
    const bool negative = d[p] == '-';
    if (negative)
        ++p;
    const qsizetype intStart = p;
    std::uint64_t value = 0;
    p = jsonfast::readDigits(d, p, size, value); // wraps only past 19 digits, which are not taken from here
    const qsizetype intDigits = p - intStart;
    // Refuses a missing integer part and leading zeros, as in 01.
    if (intDigits == 0 || (intDigits > 1 && d[intStart] == '0'))
        return jstNone;
    bool integer = true;
    // Significant digits so far: none for a lone "0".
    qsizetype significant = intDigits == 1 && d[intStart] == '0' ? 0 : intDigits;
    int scale = 0;
    bool dot = false;
    if (p < size && d[p] == '.') {
        const qsizetype q = ++p;
        // Zeros before the first significant digit only scale; the digits after them count.
        if (significant == 0)
            while (p < size && d[p] == '0')
                ++p;
        // In 0.0025 there are 2 such zeros and 4 fraction digits, so significant becomes 0 + 4 - 2
        // = 2, value is 25 and scale is -4.
        const qsizetype zeros = p - q;
        p = jsonfast::readDigits(d, p, size, value); // exact while at most 19 digits count
        if (p == q)
            return jstNone;
        significant += p - q - zeros;
        // The cap keeps the cast to int in range; a fraction that long fails the length test below
        // anyway.
        scale = -int(std::min<qsizetype>(p - q, 1000));
        integer = false;
        dot = true;
    }
    if (p < size && (d[p] | 0x20) == 'e') {
        ++p;
        const bool negativeExponent = p < size && d[p] == '-';
        if (p < size && (d[p] == '+' || d[p] == '-'))
            ++p;
        const qsizetype q = p;
        int exponent = 0;
        // Digits are still consumed once the exponent has passed 1000, but it stops growing and
        // cannot overflow.
        for (unsigned digit; p < size && (digit = digitAt(p)) <= 9; ++p)
            exponent = exponent > 1000 ? exponent : exponent * 10 + int(digit);
        if (p == q)
            return jstNone;
        scale += negativeExponent ? -exponent : exponent;
        integer = false;
    }
    // Nothing has been stored or consumed up to here, so the slower scanner can start over from
    // the same position. The 254 characters leave room in FPeekedNumber for the closing zero.
    if (p >= size || !isTerminator(d[p]) || p - start > 254)
        return jstNone;
    if (integer) {
        // Eighteen digits always fit a signed 64-bit integer; longer ones need the overflow checks
        // of PeekNumberByChar.
        if (intDigits > 18)
            return jstNone;
        FPeekedInt64 = negative ? -std::int64_t(value) : std::int64_t(value);
        FReader.SetPosition(p);
        return jstInt64;
    }
    // The digit count must be tested along with value, which may have wrapped to a small number
    // past 19 digits. For 12.5e1, value is 125 and scale is -1 + 1 = 0.
    FPeekedExact = significant <= 19 && value <= (std::uint64_t(1) << 53) && scale >= -22 && scale <= 22;
    FPeekedDigits = value;
    FPeekedScale = scale;
    FPeekedNegative = negative;
    FPeekedDot = dot;
    FPeekedNumberLength = int(p - start);
    // This may copy bytes that follow the number; the zero written below and FPeekedNumberLength
    // mark where it ends. The first test keeps the copy inside the input.
    if (start + 32 <= size && FPeekedNumberLength < 32)
        std::memcpy(FPeekedNumber.data(), d + start, 32); // one fixed-size copy
    else
        std::memcpy(FPeekedNumber.data(), d + start, size_t(FPeekedNumberLength));
    FPeekedNumber[size_t(FPeekedNumberLength)] = 0;
    FReader.SetPosition(p);
    return jstNumber;
}

// Out of line: the token steps stay small, a number pays one call.
[[gnu::noinline]] VornJSONState VornJSONReader::PeekNumber(char first)
{
    if (first != '-' && (first < '0' || first > '9'))
        return jstNone;
    const VornJSONState quick = PeekWellFormedNumber(FReader.Data(), FReader.Position(), FReader.Size());
    if (quick != jstNone)
        return quick;
    return PeekNumberByChar();
}

// The character-by-character scanner: every number, with the errors of each malformed one.
[[gnu::noinline]] VornJSONState VornJSONReader::PeekNumberByChar()
{
    const char* const d = FReader.Data();
    const qsizetype size = FReader.Size();
    const qsizetype start = FReader.Position();
    qsizetype pos = start;
    VornJSONNumberState state = jnstNone;
    std::int64_t value = 0; // negative, to reach the smallest 64-bit integer
    bool negative = false;
    // Cleared when the digits outgrow 64 bits. The scan still goes on to check the syntax, and the
    // number is then kept as characters.
    bool fits = true;
    for (;;) {
        if (pos >= size) {
            // A number needs a terminator after it, and it stands inside an object or array that
            // is still open, so the input cannot properly end here.
            FReader.SetPosition(pos);
            throw VornJSONStreamReader::EEndOfInputReached();
        }
        const char c = d[pos];
        if (isTerminator(c))
            break; // given back: not consumed
        ++pos;
        if (c >= '0' && c <= '9') {
            switch (state) {
            case jnstNone:
            case jnstSign:
                value = -(c - '0');
                state = jnstDigit;
                break;
            case jnstDigit:
                // After a first digit, value is 0 only if that digit was 0: 01 throws, while 10
                // goes on.
                if (value == 0)
                    throw EExpectedValue(); // no leading zeros
                if (fits) {
                    std::int64_t next;
                    if (__builtin_mul_overflow(value, 10, &next)
                        || __builtin_sub_overflow(next, std::int64_t(c - '0'), &next))
                        fits = false;
                    else
                        value = next;
                }
                break;
            case jnstDecimal:
                state = jnstFraction;
                break;
            case jnstExpE:
            case jnstExpSign:
                state = jnstExpDigit;
                break;
            default:
                break;
            }
        } else {
            switch (c) {
            case '-':
                // A minus is valid at the very start and right after the exponent letter, nowhere
                // else.
                if (state == jnstNone) {
                    negative = true;
                    state = jnstSign;
                } else if (state == jnstExpE) {
                    state = jnstExpSign;
                } else {
                    throw EExpectedValue();
                }
                break;
            case '+':
                if (state != jnstExpE)
                    throw EExpectedValue();
                state = jnstExpSign;
                break;
            case '.':
                if (state != jnstDigit)
                    throw EExpectedValue();
                state = jnstDecimal;
                break;
            case 'e':
            case 'E':
                if (state != jnstDigit && state != jnstFraction)
                    throw EExpectedValue();
                state = jnstExpE;
                break;
            default:
                throw EExpectedValue();
            }
        }
        // The 255th character is refused, so the text and its closing zero fit the 256 bytes of
        // FPeekedNumber.
        if (pos - start == 255)
            throw EExpectedValue();
    }
    FReader.SetPosition(pos);
    // Without a minus, 9223372036854775808 also ends at INT64_MIN, which cannot be negated; it
    // becomes a jstNumber instead.
    if (state == jnstDigit && fits && (value != INT64_MIN || negative)) {
        FPeekedInt64 = negative ? value : -value;
        return jstInt64;
    }
    // The number must end in a digit: "-", "1." and "1e+" stop in other states and throw below.
    // Integers too long for 64 bits are kept here as text.
    if (state == jnstDigit || state == jnstFraction || state == jnstExpDigit) {
        // This scanner keeps no digits and scale, so ReadDouble must convert the characters.
        FPeekedExact = false;
        FPeekedNumberLength = int(pos - start);
        std::memcpy(FPeekedNumber.data(), d + start, size_t(FPeekedNumberLength));
        FPeekedNumber[size_t(FPeekedNumberLength)] = 0;
        return jstNumber;
    }
    throw EExpectedValue();
}

} // namespace vorn
