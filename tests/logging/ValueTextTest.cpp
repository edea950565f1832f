// Value text, address helpers and object dumps.

#include "logging/LiveWatches.h"
#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logging/LogVar.h"
#include "logging/NetUtils.h"

#include "core/FormatSettings.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <memory>

using namespace vorn;

namespace {

// A small object for the dump tests, with a number and a pointer to another object of its kind.
// The dump finds its members through the declared properties, so their names and order are part of
// the expected texts. setNext stores a bare pointer and takes no ownership; the tests link objects
// on the stack, and one to itself.
class TA : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Size READ size WRITE setSize)
    Q_PROPERTY(TA* Next READ next WRITE setNext)
public:
    int size() const { return m_size; }
    void setSize(int v) { m_size = v; }
    TA* next() const { return m_next; }
    void setNext(TA* v) { m_next = v; }

private:
    int m_size = 1;
    TA* m_next = nullptr;
};

// Adds one property for each further kind of value the dump has to write: string, enumeration,
// flags, floating point and boolean. Their order here is the order the expected dump lists them
// in, ahead of the members inherited from TA.
class TB : public TA {
    Q_OBJECT
public:
    enum TMode { mdOne, mdTwo };
    // Registers the enumerator names with the meta-object system, so that a value can be written
    // as "mdTwo" rather than as the number 1.
    Q_ENUM(TMode)
    enum TOption { opA = 1, opB = 2 };
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(TMode Mode READ mode WRITE setMode)
    Q_PROPERTY(TOptions Options READ options WRITE setOptions)
    Q_PROPERTY(double Ratio READ ratio)
    Q_PROPERTY(bool On READ on)
public:
    QString caption() const { return m_caption; }
    void setCaption(const QString& v) { m_caption = v; }
    TMode mode() const { return m_mode; }
    void setMode(TMode v) { m_mode = v; }
    TOptions options() const { return m_options; }
    void setOptions(TOptions v) { m_options = v; }
    double ratio() const { return 0.5; }
    bool on() const { return true; }

private:
    QString m_caption;
    TMode m_mode = mdTwo;
    TOptions m_options;
};

// Date and time members, as the object dump writes them.
class TWhen : public QObject {
    Q_OBJECT
    Q_PROPERTY(TDateTime Stamp READ stamp)
    Q_PROPERTY(TDate Day READ day)
    Q_PROPERTY(TTime At READ at)
public:
    TDateTime stamp() const { return toTDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 30, 9))); }
    // The wrapper type carries the meaning: the same day number as a TDate is dumped as a date
    // alone, while in a TDateTime it comes with a time.
    TDate day() const { return TDate(fromQDate(QDate(2024, 3, 5))); }
    TTime at() const { return TTime(fromQTime(QTime(12, 5, 0))); }
};

} // namespace

TEST(VariantToStr, TextsAndTypeTags)
{
    const QVariantList oneToThree{1, 2, 3};
    // plain is the text without a type tag, tagged the text when the second argument of
    // VariantToStr is true. The tag stands in braces after the value.
    struct Case {
        const char* what;
        QVariant value;
        QString plain;
        QString tagged;
    };
    // Types without a name of their own are tagged with their number, as 258 for a unicode string
    // and 21 for a uint64; VarTypeToString gives the same texts for these codes. A list inside a
    // list stays on one line, as in [1,[2,3]], while a true two-dimensional array starts each row
    // with a carriage return. Two rows of no elements give a plain [], with no trace of the rows.
    const Case cases[] = {
        {"empty", QVariant(), "#EMPTY", "#EMPTY{Default}"},
        {"null", QVariant::fromValue(nullptr), "#NULL", "#NULL{Null}"},
        {"integer", QVariant(12), "12", "12{Integer}"},
        {"unicode string", QVariant(QStringLiteral("abc")), "abc", "abc{258}"},
        {"8-bit string", QVariant(QByteArray("abc")), "abc", "abc{string}"},
        {"error", QVariant::fromValue(VariantError{0x80020004u}), "Error($80020004)", "Error($80020004){Error}"},
        {"boolean", QVariant(true), "True", "True{Boolean}"},
        {"double", QVariant(2.5), "2.5", "2.5{Double}"},
        {"int64", QVariant(qint64(-7)), "-7", "-7{Int64}"},
        {"byte", QVariant::fromValue(uchar(200)), "200", "200{Byte}"},
        {"uint64", QVariant(quint64(9)), "9", "9{21}"},
        {"integer array",
         QVariant::fromValue(VariantArray::oneDim(oneToThree, VarType::varInteger)), "[1,2,3]",
         "[1,2,3]{Array of Integer}"},
        {"variant array", QVariant(oneToThree), "[1,2,3]", "[1,2,3]{Array of Variant}"},
        {"empty array", QVariant(QVariantList()), "[]", "[]{Array of Variant}"},
        {"int list", QVariant::fromValue(QList<int>{1, -2}), "[1,-2]", "[1,-2]{Array of Integer}"},
        {"double list", QVariant::fromValue(QList<double>{0.5, 2}), "[0.5,2]", "[0.5,2]{Array of Double}"},
        {"string list", QVariant(QStringList{"a", "b c"}), "[a,b c]", "[a,b c]{Array of 258}"},
        {"mixed array", QVariant(QVariantList{1, QVariant::fromValue(nullptr), QVariant()}), "[1,#NULL,#EMPTY]",
         "[1,#NULL,#EMPTY]{Array of Variant}"},
        {"nested array", QVariant(QVariantList{1, QVariantList{2, 3}}), "[1,[2,3]]", "[1,[2,3]]{Array of Variant}"},
        {"2 by 2", QVariant::fromValue(VariantArray::twoDim({{1, 2}, {3, 4}})), "[\r[1,2]\r[3,4]]",
         "[\r[1,2]\r[3,4]]{Array of Variant}"},
        {"2 by 0", QVariant::fromValue(VariantArray::twoDim({{}, {}})), "[]", "[]{Array of Variant}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VariantToStr(c.value, false), c.plain) << c.what;
        EXPECT_EQ(VariantToStr(c.value, true), c.tagged) << c.what;
    }
    // Eight elements in one run are relabelled as 2 by 2 by 2; the lengths must multiply to the
    // number of elements. An array of three dimensions is not written out, only its number of
    // dimensions is.
    VariantArray cube = VariantArray::oneDim({1, 2, 3, 4, 5, 6, 7, 8});
    cube.lengths = {2, 2, 2};
    EXPECT_EQ(VariantToStr(QVariant::fromValue(cube)), QStringLiteral("[Array Dim=3]"));
    // The second argument replaces the comma between elements. A value that is no array comes back
    // as its own text, without brackets.
    EXPECT_EQ(VarArrayToStr(QVariant(oneToThree), u';'), QStringLiteral("[1;2;3]"));
    EXPECT_EQ(VarArrayToStr(QVariant(7)), QStringLiteral("7"));
    // Unlike VariantToStr, which writes #EMPTY and #NULL, the plain text of both is an empty
    // string.
    EXPECT_EQ(variantPlainText(QVariant()), QString());
    EXPECT_EQ(variantPlainText(QVariant::fromValue(nullptr)), QString());
}

TEST(VariantToStr, DatesUseTheEnUsPatternWithMilliseconds)
{
    // Month, day and hour are written without a leading zero, minutes and seconds with two digits.
    // The milliseconds follow the AM/PM mark, always as three digits, so 45 ms become .045.
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
    EXPECT_EQ(VariantToStr(QVariant(when)), QStringLiteral("3/5/2024 2:07:09 PM.045"));
    EXPECT_EQ(VariantToStr(QVariant::fromValue(toTDateTime(QDateTime(QDate(2024, 3, 5), QTime(0, 30)))), true),
              QStringLiteral("3/5/2024 12:30:00 AM.000{Date}"));
    // A date alone is its day's midnight; a time alone is of the day the day numbers count from.
    const struct {
        const char* what;
        QVariant value;
        const char* text;
    } kinds[] = {
        {"TDate", QVariant::fromValue(TDate(fromQDate(QDate(2024, 3, 5)))), "3/5/2024 12:00:00 AM.000"},
        {"QDate", QVariant(QDate(2024, 3, 5)), "3/5/2024 12:00:00 AM.000"},
        {"TTime", QVariant::fromValue(TTime(fromQTime(QTime(14, 7, 9, 45)))), "12/30/1899 2:07:09 PM.045"},
        {"QTime", QVariant(QTime(14, 7, 9, 45)), "12/30/1899 2:07:09 PM.045"},
    };
    // All four kinds share the tag {Date}; the text alone does not tell a date from a time or from
    // both.
    for (const auto& k : kinds)
        EXPECT_EQ(VariantToStr(k.value, true), QString::fromLatin1(k.text) + QStringLiteral("{Date}")) << k.what;
}

// Each field at its limits (0, 9, 10, 59; hours on both halves of the 12-hour clock; milliseconds
// of one, two and three digits), as a date-time value and as a day number.
TEST(VariantToStr, DateFieldsAtTheirLimits)
{
    // The hour is the delicate field: 0 is written as 12 AM, 12 as 12 PM, and 13 as 1 PM. The last
    // row is the day the day numbers count from, at midnight, so its day number is zero and must
    // still give a full date.
    const struct {
        QDate date;
        QTime time;
        const char* text;
    } cases[] = {
        {{2024, 1, 1}, {0, 0, 0, 0}, "1/1/2024 12:00:00 AM.000"},
        {{2024, 9, 9}, {9, 9, 9, 9}, "9/9/2024 9:09:09 AM.009"},
        {{2024, 10, 10}, {10, 10, 10, 10}, "10/10/2024 10:10:10 AM.010"},
        {{2024, 12, 31}, {23, 59, 59, 999}, "12/31/2024 11:59:59 PM.999"},
        {{2024, 3, 5}, {11, 59, 0, 99}, "3/5/2024 11:59:00 AM.099"},
        {{2024, 3, 5}, {12, 0, 59, 100}, "3/5/2024 12:00:59 PM.100"},
        {{2024, 3, 5}, {13, 1, 10, 1}, "3/5/2024 1:01:10 PM.001"},
        {{2024, 3, 5}, {21, 10, 9, 0}, "3/5/2024 9:10:09 PM.000"},
        {{2024, 3, 5}, {22, 9, 10, 0}, "3/5/2024 10:09:10 PM.000"},
        {{1899, 12, 30}, {0, 0, 0, 0}, "12/30/1899 12:00:00 AM.000"},
    };
    for (const auto& c : cases) {
        const QDateTime when(c.date, c.time);
        const std::string text = c.text;
        EXPECT_EQ(VariantToStr(QVariant(when)).toStdString(), text);
        // The same moment by way of a day number has to give the same text to the millisecond:
        // 23:59:59.999 may neither drop to .998 nor roll over into the next day.
        EXPECT_EQ(VariantToStr(QVariant::fromValue(toTDateTime(when)), true).toStdString(), text + "{Date}");
    }
}

TEST(VarTypeToString, Names)
{
    struct Case {
        uint32_t vt;
        const char* name;
    };
    // A code is a type number in the low 12 bits plus two flags, 0x2000 for an array and 0x4000
    // for a reference. So 0x6003 is type 3 with both, "Array of Integer (Reference)", and 0x2011
    // is an array of type 0x11, Byte. A type number without a name is written in decimal: 0xFFFF
    // leaves 0xFFF, which is 4095. Type 256 reads "string" alone but "OleStr" as an array element.
    const Case cases[] = {
        {0x2011, "Array of Byte"}, {0x4003, "Integer (Reference)"}, {15, "Undefined"}, {21, "21"},
        {256, "string"}, {258, "258"}, {0x2100, "Array of OleStr"}, {0x200C, "Array of Variant"},
        {0x6003, "Array of Integer (Reference)"}, {0x0FFF, "4095"},
        {0, "Default"}, {20, "Int64"}, {0xFFFF, "Array of 4095 (Reference)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VarTypeToString(c.vt), QString::fromLatin1(c.name)) << c.vt;
    // Codes have 16 bits. 0x10000 is the first value beyond them and is refused with an exception
    // rather than cut down to 0.
    EXPECT_THROW(VarTypeToString(0x10000), ERangeError);
    EXPECT_THROW(VarTypeToString(0xFFFFFFFF), ERangeError);
    EXPECT_EQ(VarTypeToPsVarDataType(0x100), vdtOleStr);
    EXPECT_EQ(tLogTest::Enum(TB::mdTwo), QStringLiteral("mdTwo"));
}

TEST(AddressHelpers, RangesAndParts)
{
    // A range is an address whose last part is 0. The address ending in 10 shows that the whole
    // part counts, not just its last character.
    EXPECT_TRUE(tnw::IsRange(QStringLiteral("10.0.0.0")));
    EXPECT_FALSE(tnw::IsRange(QStringLiteral("10.0.0.10")));
    EXPECT_FALSE(tnw::IsRange(QString()));
    EXPECT_EQ(tnw::ChopLast(QStringLiteral("192.168.1.17")), QStringLiteral("192.168.1"));
    EXPECT_EQ(tnw::dot0(QStringLiteral("192.168.1.17")), QStringLiteral("192.168.1.0"));
    // The fourth part is the one set to 0, not the last one: with five parts the fifth stays. With
    // fewer than four parts there is nothing to replace, and the call throws, as it does for an
    // empty text.
    EXPECT_EQ(tnw::dot0(QStringLiteral("1.2.3.4.5")), QStringLiteral("1.2.3.0.5"));
    EXPECT_THROW(tnw::ChopLast(QStringLiteral("1.2.3")), EStringListError);
    EXPECT_THROW(tnw::dot0(QString()), EStringListError);
    // The caller owns the returned list. It holds the hosts 1 to 254, leaving out 0 and 255, so
    // index i is host i + 1.
    std::unique_ptr<TStringList> range(tnw::GetRange(QStringLiteral("10.1.2.0")));
    ASSERT_EQ(range->count(), 254);
    EXPECT_EQ(range->at(0), QStringLiteral("10.1.2.1"));
    EXPECT_EQ(range->at(253), QStringLiteral("10.1.2.254"));
}

TEST(AddressHelpers, LocalAddresses)
{
    // The two lists run in parallel: ranges->at(i) is the range of ips->at(i). Ranges are not
    // merged, so two addresses in one network give the same range twice. On a machine with no
    // address but the loopback both lists are empty and the loop below checks nothing.
    std::unique_ptr<TStringList> ips(tnw::getips(false));
    std::unique_ptr<TStringList> ranges(tnw::getips(true));
    ASSERT_EQ(ips->count(), ranges->count());
    for (qsizetype i = 0; i < ips->count(); ++i) {
        EXPECT_NE(ips->at(i), QStringLiteral("127.0.0.1"));
        EXPECT_NE(ips->at(i), QStringLiteral("0.0.0.0"));
        EXPECT_EQ(QHostAddress(ips->at(i)).protocol(), QAbstractSocket::IPv4Protocol);
        EXPECT_EQ(ranges->at(i), tnw::dot0(ips->at(i)));
    }
    // GetAll appends to a list that the caller made and still owns afterwards. The entry put in
    // first shows that earlier content is kept; with two ranges the count is 1 + 254 * 2 = 509.
    auto* all = new TStringList;
    all->add(QStringLiteral("first"));
    tnw::GetAll(true, all);
    EXPECT_EQ(all->count(), 1 + 254 * ranges->count());
    delete all;
    std::unique_ptr<TStringList> every(tnw::GetIPNew());
    EXPECT_GE(every->count(), ips->count());
    // Every local address, the loopback ones that getips leaves out included.
    EXPECT_TRUE(every->items().contains(QStringLiteral("127.0.0.1")));
    // A machine may run without IPv6, so its loopback address is expected only where Qt reports it
    // too.
    if (QNetworkInterface::allAddresses().contains(QHostAddress(QHostAddress::LocalHostIPv6))) {
        EXPECT_TRUE(every->items().contains(QStringLiteral("::1")));
    }
    EXPECT_FALSE(tnw::GetHostName().isEmpty());
}

TEST(ObjectDump, MembersNestingAndCycles)
{
    TA a;
    EXPECT_EQ(VornLog::ObjectToJson(&a, TMemberVisibility::mvPublished, 5),
              QStringLiteral("{ \"@Class\" : \"TA\", \"Size\" : \"1\", \"Next\" : \"(empty)\" }"));
    // Nesting 0 allows not even the outermost object, and a null object has nothing to write. Both
    // give an empty string, not an empty pair of braces.
    EXPECT_EQ(VornLog::ObjectToJson(&a, TMemberVisibility::mvPublished, 0), QString());
    EXPECT_EQ(VornLog::ObjectToJson(nullptr, TMemberVisibility::mvPublished, 5), QString());

    // An object that is its own Next would nest until the limit of 5 is reached. The dump writes a
    // reference to it instead, with class name and address.
    a.setNext(&a);
    // The address is 16 upper-case hex digits with leading zeros. The cast to unsigned long long
    // matches %llX whatever the size of a pointer.
    const QString self = QStringLiteral("(TA @ %1)")
                             .arg(QString::asprintf("%016llX", static_cast<unsigned long long>(reinterpret_cast<quintptr>(&a))));
    EXPECT_EQ(VornLog::ObjectToJson(&a, TMemberVisibility::mvPublished, 5),
              QStringLiteral("{ \"@Class\" : \"TA\", \"Size\" : \"1\", \"Next\" : \"") + self + QStringLiteral("\" }"));

    TB b;
    TA tail;
    tail.setSize(2);
    b.setNext(&tail);
    b.setCaption(QStringLiteral("é\n\"q\"\\\x01"));
    // The first operand has to be a TOptions: no operators are declared for the bare enumerators,
    // so TB::opA | TB::opB would be an int.
    b.setOptions(TB::TOptions(TB::opA) | TB::opB);
    // Own members first, then the base class's; nested objects inline up to the nesting limit.
    EXPECT_EQ(VornLog::ObjectToJson(&b, TMemberVisibility::mvPublished, 5),
              QStringLiteral("{ \"@Class\" : \"TB\", \"Caption\" : \"\\u00e9\\n\\\"q\\\"\\\\\\u0001\", "
                             "\"Mode\" : \"mdTwo\", \"Options\" : \"[opA,opB]\", \"Ratio\" : \"0.5\", "
                             "\"On\" : \"True\", \"Size\" : \"1\", "
                             "\"Next\" : { \"@Class\" : \"TA\", \"Size\" : \"2\", \"Next\" : \"(empty)\" } }"));
    b.setOptions({});
    b.setCaption(QString());
    // At the nesting limit an object member is left out.
    EXPECT_EQ(VornLog::ObjectToJson(&b, TMemberVisibility::mvPublished, 1),
              QStringLiteral("{ \"@Class\" : \"TB\", \"Caption\" : \"\", \"Mode\" : \"mdTwo\", \"Options\" : \"[???]\", "
                             "\"Ratio\" : \"0.5\", \"On\" : \"True\", \"Size\" : \"1\" }"));
    // Codes below the blank and from 128 up are escaped; 127 stays.
    b.setCaption(QString(QChar(0x1F)) + QChar(0x20) + QChar(0x7F) + QChar(0x80) + QChar(0xFFFF));
    const QString dump = VornLog::ObjectToJson(&b, TMemberVisibility::mvPublished, 1);
    EXPECT_TRUE(dump.contains(QStringLiteral("\"Caption\" : \"\\u001f \x7F\\u0080\\uffff\",")))
        << dump.toStdString();
}

TEST(ObjectDump, DateMembersAndNestingDepth)
{
    // Midnight's half hour and noon's five minutes, on both sides of the 12-hour clock.
    TWhen when;
    // Members carry no milliseconds, unlike the texts of VariantToStr, and a date or a time alone
    // is written without the other half.
    EXPECT_EQ(VornLog::ObjectToJson(&when, TMemberVisibility::mvPublished, 5),
              QStringLiteral("{ \"@Class\" : \"TWhen\", \"Stamp\" : \"3/5/2024 12:30:09 AM\", "
                             "\"Day\" : \"3/5/2024\", \"At\" : \"12:05:00 PM\" }"));

    // A chain longer than the nesting: each level one deeper, the member at the limit left out.
    TA first, second, third;
    // first is level 1 and second level 2; third would be level 3. Under a limit of 2 the inner
    // object therefore ends after Size, although its Next is set. The size of 2 tells the two
    // objects apart in the text.
    first.setNext(&second);
    second.setNext(&third);
    second.setSize(2);
    EXPECT_EQ(VornLog::ObjectToJson(&first, TMemberVisibility::mvPublished, 2),
              QStringLiteral("{ \"@Class\" : \"TA\", \"Size\" : \"1\", "
                             "\"Next\" : { \"@Class\" : \"TA\", \"Size\" : \"2\" } }"));
}

TEST(LiveWatches, ValueTexts)
{
    TvlLiveWatchesMessage m;
    m.Add(QStringLiteral("s"), QStringLiteral("text"));
    m.Add(QStringLiteral("i"), -4);
    m.Add(QStringLiteral("b"), false);
    // Asks for more decimals than the number is written with: 15 significant digits are kept and
    // the remaining two places are filled with zeros.
    m.Add(QStringLiteral("d"), 1.0 / 3.0, 17);
    // 0 decimals leaves out the decimal point too, and the half is rounded away from zero, 2.5 to
    // 3.
    m.Add(QStringLiteral("r"), 2.5, 0, TvlWatchAlign::Center);
    QStringList texts;
    for (const TvlLiveWatch& w : m.GetWatches())
        texts << w.Name + u'=' + w.Value;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("s=text"), QStringLiteral("i=-4"), QStringLiteral("b=False"),
                                  QStringLiteral("d=0.33333333333333300"), QStringLiteral("r=3")}));
    EXPECT_EQ(m.GetWatches().last().ValueAlign, TvlWatchAlign::Center);

    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    // Halves round away from zero on the decimal digits: 9.995 gives 10.00 although the nearest
    // double lies just below it. Rounding is done once, so 0.45 gives 0 and does not climb by way
    // of 0.5 to 1. A negative value that rounds to zero loses its sign, as -0.004 does. Large
    // values are written in full, without an exponent.
    const Case cases[] = {
        {123.456, 1, "123.5"}, {9.995, 2, "10.00"}, {0.0005, 3, "0.001"}, {-2.5, 0, "-3"},
        {-0.004, 2, "0.00"}, {1e20, 0, "100000000000000000000"}, {0.0, 2, "0.00"},
        // Rounding at the first kept digit and just before it, and a carry into a new digit.
        {0.5, 0, "1"}, {0.45, 0, "0"}, {0.05, 0, "0"}, {-0.5, 0, "-1"}, {0.96, 1, "1.0"}, {99.95, 1, "100.0"},
        // Zeros between the significant digits.
        {1005.25, 2, "1005.25"}, {0.105, 3, "0.105"},
        // Decimals are kept within 0..18.
        {1.0, 18, "1.000000000000000000"}, {1.0, 19, "1.000000000000000000"}, {1.5, -1, "2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixedText(c.value, c.decimals), QString::fromLatin1(c.text)) << c.value;
}

TEST(FacadeText, FormatArguments)
{
    struct Case {
        const char* format;
        QVariantList args;
        const char* text;
    };
    // Without a precision %f, %n and %m write two decimals. For %e the precision counts all
    // digits, not the decimals, so %.3e gives -1.23E-04. Rounding comes before grouping: -999.5
    // becomes -1,000. The minus stands before the currency sign, and an infinite value gets
    // neither sign nor grouping of currency. A missing argument gives an empty text, and surplus
    // ones are ignored. For %x the argument's type sets the length: -1 has 8 digits as an int and
    // 16 as a qlonglong.
    const Case cases[] = {
        {"%s=%d", {QStringLiteral("a"), 5}, "a=5"},
        {"%5d|%-4s|", {42, QStringLiteral("x")}, "   42|x   |"},
        {"%x %.3d %%", {255, 7}, "FF 007 %"},
        {"%.1f %g", {2.25, 0.1}, "2.3 0.1"},
        {"%.0f|%f", {2.5, 2.5}, "3|2.50"},
        {"%s", {}, ""},
        {"%e|%.3e", {1000.0, -0.000123456}, "1.00000000000000E+03|-1.23E-04"},
        {"%n|%.0n|%n", {1234567.891, -999.5, 12.0}, "1,234,567.89|-1,000|12.00"},
        {"%m|%m|%.0m", {1234.5, -0.25, 7.0}, "$1,234.50|-$0.25|$7"},
        // Groups of three: none in front of the first digit, also after a sign.
        {"%n|%n|%n|%n", {123.0, 123456.0, -123456.0, 1234.0}, "123.00|123,456.00|-123,456.00|1,234.00"},
        {"%m|%m|%m|%.0m", {123.0, 123456.0, -123456.0, -100000.0}, "$123.00|$123,456.00|-$123,456.00|-$100,000"},
        {"%n|%m", {qInf(), -qInf()}, "INF|-INF"},
        // Width only pads; precision cuts a text and pads a number.
        {"%3s|%-3s|%.2s|%.0s|%.3d|%.2d",
         {QStringLiteral("abcd"), QStringLiteral("ab"), QStringLiteral("abc"), QStringLiteral("x"), -7, 123},
         "abcd|ab |ab||-007|123"},
        // What is no conversion stays as written.
        {"100%|%q|%-", {1, 2}, "100%|%q|%-"},
        {"%x|%x|%u", {-1, qlonglong(-1), -1}, "FFFFFFFF|FFFFFFFFFFFFFFFF|4294967295"},
        // The precision of %d counts digits, not the sign.
        {"%.2d|%.1d|%.2d|%.4d", {-7, -7, 7, -123}, "-07|-7|07|-0123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VornLog::formatText(QString::fromLatin1(c.format), c.args), QString::fromLatin1(c.text)) << c.format;
}

#include "ValueTextTest.moc"
