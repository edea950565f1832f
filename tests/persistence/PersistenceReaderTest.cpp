/*
 * Tests reading JSON text into the properties of QObjects. A test usually declares a
 * SettingsGuard, then fills an object through loadText, which runs the default load from a stream,
 * or through readTraced, which drives a VornReader directly and returns its trace lines. A failure
 * inside one property becomes a trace line and reading goes on, while a missing class member at
 * the root or malformed text comes out as an exception. Many texts therefore place a good member
 * after the bad one, to prove that the reader found its place again. The root object and the class
 * member name are process-wide settings, so tests would affect each other without the guard.
 */
#include "PersistenceSupport.h"

#include "persistence/PropertyAccess.h"
#include "persistence/VornReader.h"

#include <QPointer>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

using namespace ptest;
using vorn::VornPersistence;

namespace {

// Reads text into object with tracing on; returns the trace lines.
QStringList readTraced(QObject* object, const QString& text)
{
    // Declared before the reader because the callback below holds a reference to it; the reader is
    // destroyed first.
    QStringList lines;
    vorn::VornReader reader(text.toUtf8());
    reader.SetLog(true);
    reader.SetOnlog([&](const QString& line) { lines.append(line); });
    // A reader built by hand gets its root explicitly, so a root set through VornPersistence
    // counts here as it does for loadText.
    reader.SetRootObject(VornPersistence::RootObject());
    // Exceptions are not caught here, so a text that fails as a whole reaches the calling test
    // instead of the returned lines.
    reader.Read(object);
    return lines;
}

} // namespace

TEST(PersistenceReader, FillsAnExistingObjectWhateverTheTypeSays)
{
    // Registers the test classes and, on leaving the test, puts the shared settings back, even
    // when an assertion ends the test early.
    SettingsGuard guard;
    TNamed named;
    // Width does not occur in the text, so a 9 afterwards shows that a load does not reset members
    // the text leaves out.
    named.Width = 9;
    // Another class name, an unknown member, a read-only member and a null all leave the rest alone.
    loadText(&named, QStringLiteral(R"({"$type":"TOther","name":"n1","Unknown":{"a":[1,2]},"Caption":null})"));
    EXPECT_EQ(named.name(), QStringLiteral("n1"));
    EXPECT_EQ(named.Width, 9);

    // Text is offered for a QChar property, yet Letter keeps the 'q' the object was built with.
    // The other members are there to show that they do not make the load throw.
    TOddKinds odd;
    loadText(&odd, QStringLiteral(R"({"$type":"TOddKinds","Fixed":7,"Letter":"z","Any":null,"Spot":null})"));
    EXPECT_EQ(odd.Letter, QChar(u'q'));
}

// At the root a missing class member throws instead of being traced. The second text shows that
// having other members does not help.
TEST(PersistenceReader, ReportsAMissingClassMember)
{
    SettingsGuard guard;
    const char* texts[] = {"{}", R"({"Width":1})"};
    for (const char* text : texts) {
        TBox box;
        try {
            loadText(&box, QString::fromLatin1(text));
            // Reached only when the load did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const vorn::EVornReaderException& e) {
            EXPECT_EQ(e.message(), QStringLiteral("\"$type\" property not found in Object descriptor."));
        }
    }
    // An empty class member name switches the check off. "$type" is then an ordinary unknown
    // member, skipped although it stands last, and Width is still read.
    VornPersistence::SetClassTypeVariable(QString());
    TBox box;
    loadText(&box, QStringLiteral(R"({"Width":4,"$type":"TBox"})"));
    EXPECT_EQ(box.Width, 4);
}

TEST(PersistenceReader, ValuesByKind)
{
    SettingsGuard guard;
    // Each text is a list of members without braces; the loop puts it behind the class member of a
    // fresh TRich, and check then looks at the result.
    struct Case {
        const char* text;
        std::function<void(const TRich&)> check;
    } cases[] = {
        {R"("Shade":"#00FF00")", [](const TRich& r) { EXPECT_EQ(r.Shade.value, 0x00FF00); }},
        {R"("Shade":"#00ff00")", [](const TRich& r) { EXPECT_EQ(r.Shade.value, 0x00FF00); }},
        {R"("Shade":"gcNull")", [](const TRich& r) { EXPECT_EQ(r.Shade.value, -1); }},
        {R"("Big":8589934593)", [](const TRich& r) { EXPECT_EQ(r.Big, 8589934593LL); }},
        {R"("Count":2147483647,"Big":-9223372036854775808)",
            [](const TRich& r) {
                // Both ends of the 32-bit and 64-bit ranges must arrive exactly. A detour through
                // double would lose the last digits of the 64-bit ones.
                EXPECT_EQ(r.Count, 2147483647);
                EXPECT_EQ(r.Big, std::numeric_limits<qint64>::min());
            }},
        {R"("Count":-2147483648,"Big":9223372036854775807)",
            [](const TRich& r) {
                EXPECT_EQ(r.Count, std::numeric_limits<int>::min());
                EXPECT_EQ(r.Big, std::numeric_limits<qint64>::max());
            }},
        {R"("Mask":-1)", [](const TRich& r) { EXPECT_EQ(r.Mask, 4294967295u); }},
        {R"("Kind":2,"Sides":9)",
            [](const TRich& r) {
                // An enumeration is read by its ordinal, here 2 for skSquare, and a set by its bit
                // mask, here 9 = 8 + 1.
                EXPECT_EQ(r.Kind, TRich::skSquare);
                EXPECT_EQ(int(r.Sides), 9);
            }},
        {R"("Ratio":"2.5","Count":"12","Flag":TRUE)",
            [](const TRich& r) {
                // Numbers may also stand in quotes, and the word TRUE reads in upper case.
                EXPECT_EQ(r.Ratio, 2.5);
                EXPECT_EQ(r.Count, 12);
                EXPECT_TRUE(r.Flag);
            }},
        {R"("Text":"a\u00e9\n")", [](const TRich& r) { EXPECT_EQ(r.Text, QStringLiteral("a\u00E9\n")); }},
        {R"("Font":{"$type":"TFont","Size":12,"IsFMX":true})", [](const TRich& r) { EXPECT_EQ(r.Font->size(), 9); }},
        {R"("Font":{"$type":"TFont","Size":12,"IsFMX":false,"Name":"Arial"})",
            [](const TRich& r) {
                // With IsFMX false the size is taken as written. With true it is scaled by three
                // quarters, although the flag follows the size in the text: 12 gives 9, 10 gives
                // 7.5 and so 8, 14 gives 10.5 and so 10.
                EXPECT_EQ(r.Font->size(), 12);
                EXPECT_EQ(r.Font->name(), QStringLiteral("Arial"));
            }},
        {R"("Font":{"$type":"TFont","Size":10,"IsFMX":true})", [](const TRich& r) { EXPECT_EQ(r.Font->size(), 8); }},
        // Half points round to even.
        {R"("Font":{"$type":"TFont","Size":14,"IsFMX":true})", [](const TRich& r) { EXPECT_EQ(r.Font->size(), 10); }},
        {R"("Lines":["x",null,"y"],"Numbers":[3,null],"Values":[1.5,2],"Names":["n"])",
            [](const TRich& r) {
                // A null inside a list of plain values adds nothing, neither an empty string nor a
                // zero: three entries give two lines, and [3,null] gives one number.
                EXPECT_EQ(r.Lines->items(), (QStringList{"x", "y"}));
                EXPECT_EQ(r.Numbers->items, (QList<qint32>{3}));
                EXPECT_EQ(r.Values->items, (QList<double>{1.5, 2}));
                EXPECT_EQ(r.Names->items, (QStringList{"n"}));
            }},
        {R"("Picture":"","Picture":null)", [](const TRich& r) { EXPECT_TRUE(r.Picture->isEmpty()); }},
    };
    for (const Case& c : cases) {
        TRich rich;
        loadText(&rich, QStringLiteral(R"({"$type":"TRich",)") + QString::fromUtf8(c.text) + u'}');
        // The lambdas report failures without knowing their case, so the text is attached to their
        // messages here.
        SCOPED_TRACE(c.text);
        c.check(rich);
    }
}

TEST(PersistenceReader, WrongTypedValuesAreTracedAndSkipped)
{
    SettingsGuard guard;
    TBox box;
    // Values that differ from what a failed read might leave behind, zero and false, so that the
    // checks at the end mean something.
    box.Width = 1;
    box.Visible = true;
    const QStringList trace = readTraced(&box,
        QStringLiteral(R"({"$type":"TBox","Width":"abc","Visible":5,"Colour":[1,{"a":2}],"Caption":"kept",)"
                       R"("Child":{"$type":"TBox"}})"));
    // The lines come in the order of the text. Failures while setting a simple value begin with
    // "SET FAIL" and name readpropinfovalue; the object property fails one level higher, in
    // readproperty.
    EXPECT_EQ(trace,
        (QStringList{
            "SET FAIL Width ('abc' is not a valid floating point value)  vornreader.readpropinfovalue",
            "SET FAIL Visible (Invalid Json parser state. Expected state: 5)  vornreader.readpropinfovalue",
            "SET FAIL Colour (Invalid Json parser state. Expected state: 8)  vornreader.readpropinfovalue",
            // A nil object property reads a component name, not a nested object.
            "FAIL Child (Invalid Json parser state. Expected state: 8)  vornreader.readproperty",
        }));
    EXPECT_EQ(box.Width, 1);
    EXPECT_TRUE(box.Visible);
    // Caption follows the array given for Colour. Reading it correctly shows that the failed value
    // was skipped whole, including the object nested in it.
    EXPECT_EQ(box.Caption, QStringLiteral("kept"));
}

// The bad escape spoils one string, not the document: Width comes after it and must still be read.
TEST(PersistenceReader, ATextWithABadEscapeIsTracedAndTheRestRead)
{
    SettingsGuard guard;
    TBox box;
    const QStringList trace = readTraced(&box, QStringLiteral(R"({"$type":"TBox","Caption":"a\qb","Width":3})"));
    EXPECT_EQ(trace, QStringList{"SET FAIL Caption (Invalid code at position 2)  vornreader.readpropinfovalue"});
    EXPECT_EQ(box.Width, 3);
}

TEST(PersistenceReader, AnEnumerationTakesOnlyItsOwnValues)
{
    SettingsGuard guard;
    TRich rich;
    rich.Kind = TRich::skCircle;
    // The same number is offered twice. Kind has no value 6 and refuses it, while Sides is a set
    // and takes it as the bits 4 + 2.
    const QStringList trace = readTraced(&rich, QStringLiteral(R"({"$type":"TRich","Kind":6,"Sides":6,"Count":2})"));
    EXPECT_EQ(trace, QStringList{"SET FAIL Kind (Invalid property value)  vornreader.readpropinfovalue"});
    // The refused value leaves the earlier one in place; it is not replaced by the first value of
    // the enumeration.
    EXPECT_EQ(rich.Kind, TRich::skCircle);
    EXPECT_EQ(int(rich.Sides), 6);
    EXPECT_EQ(rich.Count, 2);
}

TEST(PersistenceReader, AnIntegerTakesThirtyTwoBits)
{
    SettingsGuard guard;
    // One past each end of the range, which runs from -2147483648 to 2147483647, and once more in
    // quotes, since quoted numbers must meet the same limit.
    for (const char* value : {"2147483648", "-2147483649", "\"2147483648\""}) {
        TRich rich;
        rich.Count = 4;
        const QStringList trace = readTraced(&rich, QStringLiteral(R"({"$type":"TRich","Count":%1,"Ratio":1.5})").arg(QLatin1String(value)));
        EXPECT_EQ(trace, QStringList{"SET FAIL Count (Invalid Json parser state. Expected state: 11)  vornreader.readpropinfovalue"})
            << value;
        // The old value stays; the number is neither cut to 32 bits nor clamped to the nearest
        // limit.
        EXPECT_EQ(rich.Count, 4);
        EXPECT_EQ(rich.Ratio, 1.5);
    }
}

TEST(PersistenceReader, AFailedPropertyIsTracedAndTheRestRead)
{
    SettingsGuard guard;
    TRich rich;
    rich.Count = 1;
    // A nested object whose descriptor lacks "$type" fails as a whole; a list with a bad item too.
    const QStringList trace = readTraced(&rich,
        QStringLiteral(R"({"$type":"TRich","Child":{"Note":"x"},"Numbers":[1,"two",3],"Count":5})"));
    // These two lines come from readproperty, because the failure arises inside a nested object or
    // list and ends the reading of that property as a whole.
    EXPECT_EQ(trace,
        (QStringList{
            "FAIL Child (\"$type\" property not found in Object descriptor.)  vornreader.readproperty",
            "FAIL Numbers ('two' is not a valid floating point value)  vornreader.readproperty",
        }));
    EXPECT_EQ(rich.Count, 5);
    // The nested Note came with a value but is not set, since its object has no class member.
    EXPECT_EQ(rich.Child->Note, QString());
}

// A bad item costs only itself: the list keeps its good items and the reader goes on with the next
// one.
TEST(PersistenceReader, ListItemsOfUnregisteredClassesAreSkipped)
{
    SettingsGuard guard;
    TRich rich;
    const QStringList trace = readTraced(&rich,
        QStringLiteral(R"({"$type":"TRich","files":[{"$type":"TFileItem","FileName":"a"},)"
                       R"({"$type":"TNotRegistered","FileName":{"deep":[1]}},null,)"
                       R"({"$type":"TBox","Width":1},{"$type":"TFileItem","FileName":"c","Size":3}],"Count":2})"));
    // Of five entries two remain. The unregistered class, the null and the registered class of the
    // wrong kind add no item.
    ASSERT_EQ(rich.files->count(), 2);
    EXPECT_EQ(qobject_cast<TFileItem*>(rich.files->at(0))->FileName, QStringLiteral("a"));
    EXPECT_EQ(qobject_cast<TFileItem*>(rich.files->at(1))->Size, 3);
    EXPECT_EQ(rich.Count, 2);
    // Item numbers start at 1 and leave out nulls. The second entry is Item2, the null after it
    // gets no number and no trace line, so the TBox, fourth in the text, is Item3.
    EXPECT_EQ(trace,
        (QStringList{
            "FAIL root.files.Item2 (Type \"TNotRegistered\" not found)  vornreader.readsingleobject",
            "FAIL root.files.Item3 (Type \"TBox\" does not inherit from TFileItem)  vornreader.readsingleobject",
        }));
}

TEST(PersistenceReader, CollectionsDictionariesAndPlainLists)
{
    SettingsGuard guard;
    TRich rich;
    // An item is present beforehand, so the count of 2 below shows that the read replaces the
    // contents; appending would give 3.
    rich.Items->add();
    loadText(&rich,
        QStringLiteral(R"({"$type":"TRich","Items":[{"$type":"TRichItem","Caption":"c1","Weight":2},)"
                       R"({"$type":"TRichItem","Caption":"c2"}],"Map":[{"k\u00e9":{"$type":"TNested","Note":"v"}},{"none":null}],)"
                       R"("Plain":[{"$type":"TNested","Note":"p"}],"Text":"after"})"));
    ASSERT_EQ(rich.Items->count(), 2);
    EXPECT_EQ(qobject_cast<TRichItem*>(rich.Items->item(1))->Caption, QStringLiteral("c2"));
    EXPECT_EQ(qobject_cast<TRichItem*>(rich.Items->item(0))->Weight, 2.0);
    // A dictionary is written as an array of objects with one member each. Unlike a list, it keeps
    // a null: "none" counts as an entry whose value is nullptr.
    ASSERT_EQ(rich.Map->count(), 2);
    EXPECT_EQ(rich.Map->value(QStringLiteral("none")), nullptr);
    // Entries keep the order of the text, and the escape in the key is decoded.
    EXPECT_EQ(rich.Map->entries().at(0).first, QStringLiteral("k\u00E9"));
    EXPECT_EQ(qobject_cast<TNested*>(rich.Map->entries().at(0).second)->Note, QStringLiteral("v"));
    ASSERT_EQ(rich.Plain->count(), 1);
    EXPECT_EQ(rich.Text, QStringLiteral("after"));

    // The items read into a plain list are its own: they go when it lets them go.
    const QPointer<QObject> plainItem = rich.Plain->at(0);
    // QPointer turns null by itself when its object is destroyed, which makes the deletion visible
    // without touching freed memory.
    rich.Plain->clear();
    EXPECT_TRUE(plainItem.isNull());
}

TEST(PersistenceReader, EventsNameOnlyHandlersOfTheRootObject)
{
    SettingsGuard guard;
    TForm form;
    TNamed named;
    VornPersistence::SetRootObject(&form);
    // The handler is named in lower case on purpose. It is found regardless of case, and the
    // method stored is the declared ButtonClick.
    loadText(&named, QStringLiteral(R"({"$type":"TNamed","OnClick":"buttonclick"})"));
    ASSERT_TRUE(named.OnClick.assigned());
    EXPECT_EQ(named.OnClick.data, &form);
    EXPECT_EQ(named.OnClick.code.name(), QByteArray("ButtonClick"));

    // Four names that must not connect: a method of the form without the handler tag, a slot and a
    // signal that every QObject has, and a name that does not exist.
    const char* notHandlers[] = {"Secret", "deleteLater", "destroyed", "Nothing"};
    for (const char* name : notHandlers) {
        // Assigned anew for each name, so that an unassigned event afterwards can only come from
        // the reader clearing it.
        named.OnClick = TMethod{&form, form.metaObject()->method(form.metaObject()->indexOfMethod("ButtonClick(QObject*)"))};
        loadText(&named, QStringLiteral(R"({"$type":"TNamed","OnClick":"%1"})").arg(QLatin1StringView(name)));
        EXPECT_FALSE(named.OnClick.assigned()) << name;
    }

    // Without a root object only null is accepted.
    VornPersistence::SetRootObject(nullptr);
    const QStringList trace = readTraced(&named, QStringLiteral(R"({"$type":"TNamed","OnClick":"ButtonClick","Width":3})"));
    EXPECT_EQ(trace, (QStringList{"SET FAIL OnClick (Invalid Json parser state. Expected state: 7)  vornreader.readpropinfovalue"}));
    EXPECT_EQ(named.Width, 3);
}

TEST(PersistenceReader, NilObjectPropertiesTakeComponentsOfTheRootByName)
{
    SettingsGuard guard;
    TForm form;
    // Named children of the root are what a component name is looked up in. The form owns them and
    // deletes them.
    auto* button = new TNamed(&form);
    button->setName(QStringLiteral("Button1"));
    auto* other = new TForm(&form);
    other->setName(QStringLiteral("Other"));
    VornPersistence::SetRootObject(&form);

    TForm target;
    // Both properties are nil at this point, so they take names. "button1" finds Button1
    // regardless of case.
    loadText(&target, QStringLiteral(R"({"$type":"TForm","Link":"button1","Button":"Other"})"));
    EXPECT_EQ(target.Link, button);
    EXPECT_EQ(target.Button, nullptr); // a component of another class leaves it unchanged

    // Link now holds the button from the load before, so it takes a nested object, while Button is
    // still nil and takes a name. This step depends on the state left by the previous one.
    loadText(&target, QStringLiteral(R"({"$type":"TForm","Button":"Button1","Link":{"$type":"TNamed","Caption":"c"}})"));
    EXPECT_EQ(target.Button, button);
    EXPECT_EQ(button->Caption, QStringLiteral("c")); // a property holding an object is read into it

    // With components excluded, a property holding a component takes another by name as well; an
    // object that is no component is still read into.
    auto* second = new TNamed(&form);
    second->setName(QStringLiteral("Second"));
    TNested data;
    target.Data = &data;
    // Cleared again so that Link takes a name as a nil property, beside Button, which still holds
    // a component and must exchange it.
    target.Link = nullptr;
    vorn::VornReader reader(QByteArrayLiteral(
        R"({"$type":"TForm","Button":"Second","Data":{"$type":"TNested","Note":"n"},"Link":"Button1"})"));
    reader.SetExcludeComponents(true);
    // This reader is built directly, so it is given the root itself in place of the shared
    // setting.
    reader.SetRootObject(&form);
    reader.Read(&target);
    EXPECT_EQ(target.Button, second);
    EXPECT_EQ(target.Link, button);
    EXPECT_EQ(data.Note, QStringLiteral("n"));
}

TEST(PersistenceReader, AnObjectPropertyTakesOnlyObjectsOfItsClass)
{
    // The answer tells the caller whether the property took the object.
    TForm form;
    // The property comes from the meta-object of the form, as writeObject works on a QMetaProperty
    // and not on a name.
    const QMetaProperty button = form.metaObject()->property(form.metaObject()->indexOfProperty("Button"));
    TForm other;
    TNamed named;
    // A TForm is no TNamed, so the write is refused, the answer is false and the property keeps
    // its nullptr.
    EXPECT_FALSE(vorn::detail::writeObject(&form, button, &other));
    EXPECT_EQ(form.Button, nullptr);
    EXPECT_TRUE(vorn::detail::writeObject(&form, button, &named));
    EXPECT_EQ(form.Button, &named);
    // Null fits whatever the class of the property is: it clears the property and counts as taken.
    EXPECT_TRUE(vorn::detail::writeObject(&form, button, nullptr));
    EXPECT_EQ(form.Button, nullptr);
}

TEST(PersistenceReader, NullLeavesEveryScalarAsItWasAndIsNoFailure)
{
    SettingsGuard guard;
    TRich rich;
    // Values are set before the load, so that a null wrongly read as zero, false or empty text
    // would show.
    rich.Count = 3;
    rich.Big = 5000000000LL;
    rich.Ratio = 0.5;
    rich.Flag = true;
    rich.Shade = TColor(0x00FF00);
    rich.Kind = TRich::skCircle;
    rich.Sides = TRich::TSides(TRich::sdTop);
    rich.Text = QStringLiteral("t");
    const QStringList trace = readTraced(&rich,
        QStringLiteral(R"({"$type":"TRich","Big":null,"Count":null,"Flag":null,"Kind":null,"Ratio":null,)"
                       R"("Shade":null,"Sides":null,"Text":null,"Mask":7})"));
    // An empty trace is half of the point: null is accepted in silence, not refused and skipped
    // like a value of the wrong type.
    EXPECT_EQ(trace, QStringList());
    EXPECT_EQ(rich.Count, 3);
    EXPECT_EQ(rich.Big, 5000000000LL);
    EXPECT_EQ(rich.Ratio, 0.5);
    EXPECT_TRUE(rich.Flag);
    EXPECT_EQ(rich.Shade.value, 0x00FF00);
    EXPECT_EQ(rich.Kind, TRich::skCircle);
    EXPECT_EQ(int(rich.Sides), int(TRich::sdTop));
    EXPECT_EQ(rich.Text, QStringLiteral("t"));
    EXPECT_EQ(rich.Mask, 7u);
}

TEST(PersistenceReader, CreatesObjectsOnlyOfRegisteredClasses)
{
    SettingsGuard guard;
    vorn::VornReader reader(QByteArrayLiteral(R"({"$type":"TFileItem","FileName":"x"})"));
    // This form of Read creates the object from its class member and hands it to the caller, who
    // must delete it. The argument is the class the object has to descend from.
    std::unique_ptr<QObject> made(reader.Read(&vorn::TPersistent::staticMetaObject));
    ASSERT_TRUE(made);
    EXPECT_EQ(qobject_cast<TFileItem*>(made.get())->FileName, QStringLiteral("x"));

    // Two ways to be refused: QTimer is a real Qt class but not registered, and TBox is registered
    // but does not descend from the class asked for.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"$type":"QTimer"})", "Type \"QTimer\" not found"},
        {R"({"$type":"TBox"})", "Type \"TBox\" does not inherit from TFileItem"},
    };
    for (const Case& c : cases) {
        vorn::VornReader r(QByteArray(c.text));
        try {
            // Read should throw before delete gets a pointer; should it return an object after
            // all, that object is freed and the test fails on the next line.
            delete r.Read(&TFileItem::staticMetaObject);
            ADD_FAILURE() << c.text;
        } catch (const vorn::EVornReaderException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }

    vorn::VornReader arrays(QByteArrayLiteral(R"({"skip":[1],"list":[{"$type":"TNested","Note":"a"},null,{"$type":"TEmpty"}]})"));
    // ReadArray passes over "skip" to reach the named member. The null in the list yields no
    // object, so three entries give two.
    const vorn::VornObjectArray objects = arrays.ReadArray(QStringLiteral("list"));
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(qobject_cast<TNested*>(objects[0])->Note, QStringLiteral("a"));
    // The objects of the array belong to the caller.
    qDeleteAll(objects);
}

TEST(PersistenceReader, EveryDoubleTheWriterWritesReadsBack)
{
    SettingsGuard guard;
    // NaN and the infinities, the largest finite values, the smallest normal and the smallest
    // subnormal one, and 0.1, which has no exact binary form.
    const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, 0.1};
    for (double v : values) {
        TEdges out;
        out.A = v;
        out.Tail = 7;
        // The value also goes into a list with 1.5 behind it, so list reading is tested with the
        // same words and limits.
        out.Values->items = {v, 1.5};
        const QString text = saveText(&out);
        TEdges in;
        EXPECT_EQ(readTraced(&in, text), QStringList()) << text.toStdString();
        // The texts are compared, not the numbers, since NaN is unequal even to itself.
        EXPECT_EQ(saveText(&in), text);
        EXPECT_EQ(in.Tail, 7) << text.toStdString();
        EXPECT_EQ(in.Values->items.size(), 2) << text.toStdString();
    }
}

TEST(PersistenceReader, FloatWordsOverflowAndUnderflow)
{
    SettingsGuard guard;
    struct Case {
        const char* value;
        double expected;
    };
    // The words read in either case and in quotes. 1.79769313486232E308 is the largest double
    // rounded up to fifteen digits, so it lies slightly above the range and must still give
    // DBL_MAX. Numbers too small for a double become zero without a failure.
    const Case cases[] = {
        {"NAN", std::nan("")},
        {"INF", HUGE_VAL},
        {"-INF", -HUGE_VAL},
        {"nan", std::nan("")},
        {"\"INF\"", HUGE_VAL},
        {"1.79769313486232E308", DBL_MAX},
        {"-1.79769313486232e+308", -DBL_MAX},
        {"\"1.79769313486232E308\"", DBL_MAX},
        {"1e-400", 0.0},
        {"\"1e-400\"", 0.0},
        {"-1.5e-400", 0.0},
        {"\"-1.5e-400\"", 0.0},
    };
    for (const Case& c : cases) {
        TEdges e;
        // Not zero, so that the underflow cases cannot pass on an untouched property.
        e.A = 5;
        const QString text = QStringLiteral(R"({"$type":"TEdges","A":%1,"Tail":3})").arg(QLatin1String(c.value));
        EXPECT_EQ(readTraced(&e, text), QStringList()) << c.value;
        // NaN needs its own check because EXPECT_EQ would fail on two of them.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(e.A)) << c.value;
        else
            EXPECT_EQ(e.A, c.expected) << c.value;
        EXPECT_EQ(e.Tail, 3) << c.value;
    }
    // Past the rounding of the largest double a number is still too large.
    TEdges e;
    e.A = 5;
    const QStringList trace = readTraced(&e, QStringLiteral(R"({"$type":"TEdges","A":1.8E308,"Tail":3})"));
    ASSERT_EQ(trace.size(), 1);
    // Only the start of the line is compared, which leaves the wording of the message free.
    EXPECT_TRUE(trace.first().startsWith(QStringLiteral("SET FAIL A ("))) << trace.first().toStdString();
    EXPECT_EQ(e.A, 5);
    EXPECT_EQ(e.Tail, 3);
    // The words are numbers only where a floating value is read: elsewhere the text is malformed.
    EXPECT_THROW(readTraced(&e, QStringLiteral(R"({"$type":"TEdges","Tail":NAN})")), vorn::Exception);
}

TEST(PersistenceReader, ASetTakesAllThirtyTwoBits)
{
    SettingsGuard guard;
    TEdges out;
    out.setBits(TEdges::TBits(TEdges::btLow) | TEdges::btMid | TEdges::btTop);
    out.Tail = 4;
    const QString text = saveText(&out);
    // 2147483681 is 2147483648 + 32 + 1. The top bit is written as part of an unsigned number, not
    // as a minus sign.
    EXPECT_TRUE(text.contains(QStringLiteral("\"Bits\":2147483681"))) << text.toStdString();
    TEdges in;
    EXPECT_EQ(readTraced(&in, text), QStringList());
    EXPECT_EQ(in.bits(), out.bits());
    EXPECT_EQ(in.Tail, 4);

    EXPECT_EQ(readTraced(&in, QStringLiteral(R"({"$type":"TEdges","Bits":4294967295})")), QStringList());
    // toInt gives a signed number, -1 with all bits set, so it is cast before the comparison.
    EXPECT_EQ(quint32(in.bits().toInt()), 0xFFFFFFFFu);
    // One more than 32 bits can hold. It is refused as a whole and the bits from the load before
    // stay.
    const QStringList trace = readTraced(&in, QStringLiteral(R"({"$type":"TEdges","Bits":4294967296,"Tail":9})"));
    EXPECT_EQ(trace, QStringList{"SET FAIL Bits (Invalid property value)  vornreader.readpropinfovalue"});
    EXPECT_EQ(quint32(in.bits().toInt()), 0xFFFFFFFFu);
    EXPECT_EQ(in.Tail, 9);
}

TEST(PersistenceReader, MemberNamesIgnoreTheCaseOfAsciiLettersOnly)
{
    SettingsGuard guard;
    TEdges e;
    e.Keep = QStringLiteral("kept");
    // U+212A KELVIN SIGN folds to "k" in Unicode, not in ASCII.
    const QString text = QStringLiteral(R"({"$type":"TEdges",")") + QChar(0x212A)
        + QStringLiteral(R"(eep":"kelvin","TAIL":3,"kEEP":"x"})");
    EXPECT_EQ(readTraced(&e, text), QStringList());
    EXPECT_EQ(e.Tail, 3);
    EXPECT_EQ(e.Keep, QStringLiteral("x"));
    // The first text ends with a proper "kEEP", which would hide a wrong match of the Kelvin name.
    // This object gets that name alone.
    TEdges f;
    f.Keep = QStringLiteral("kept");
    readTraced(&f, QStringLiteral(R"({"$type":"TEdges",")") + QChar(0x212A) + QStringLiteral(R"(EEP":"kelvin"})"));
    EXPECT_EQ(f.Keep, QStringLiteral("kept"));
    // The members of a font ignore case in the same way as those of other objects.
    vorn::TFont font;
    readTraced(&font, QStringLiteral(R"({"$type":"TFont","SIZE":12,"name":"Arial"})"));
    EXPECT_EQ(font.size(), 12);
    EXPECT_EQ(font.name(), QStringLiteral("Arial"));
}

TEST(PersistenceReader, PictureTextMustBeWholeHexadecimalBytes)
{
    SettingsGuard guard;
    TRich source;
    QImage image(2, 1, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    source.Picture->setImage(image);
    const QString saved = saveText(&source);
    // 11 is the length of the searched text "Picture":" with its quotes and colon, so start is the
    // first hexadecimal digit.
    const qsizetype start = saved.indexOf(QStringLiteral("\"Picture\":\"")) + 11;
    const QString hex = saved.mid(start, saved.indexOf(u'"', start) - start);
    // The cases below cut and replace digits at both ends, so there must be enough of them.
    ASSERT_GT(hex.size(), 8);

    struct Case {
        QString hex;
        const char* error; // nullptr: the picture reads
    };
    // The bad digit is tried in the last pair and in the first, and the length is made odd by
    // adding and by removing a digit. "00" is a whole byte, so it passes the hexadecimal check and
    // fails later, as an image.
    const Case cases[] = {
        {hex, nullptr},
        {hex.toLower(), nullptr},
        {hex + u'0', "Invalid hexadecimal text"},
        {hex.chopped(1), "Invalid hexadecimal text"},
        {hex.chopped(2) + QStringLiteral("0g"), "Invalid hexadecimal text"},
        {QStringLiteral("g0") + hex.mid(2), "Invalid hexadecimal text"},
        {QStringLiteral("00"), "Bitmap image is not valid"},
    };
    for (const Case& c : cases) {
        TRich rich;
        const QStringList trace = readTraced(&rich, QStringLiteral(R"({"$type":"TRich","Picture":"%1","Count":2})").arg(c.hex));
        // The digits would flood the message, so their number identifies the case.
        SCOPED_TRACE(c.hex.size());
        EXPECT_EQ(rich.Count, 2);
        if (!c.error) {
            EXPECT_EQ(trace, QStringList());
            // The picture may come back in another pixel format, so it is converted before the
            // comparison.
            EXPECT_EQ(rich.Picture->image().convertToFormat(QImage::Format_ARGB32), image);
        } else {
            EXPECT_EQ(trace, QStringList{QStringLiteral("FAIL Picture (%1)  vornreader.readproperty").arg(QLatin1String(c.error))});
            // Good digits ahead of the bad one leave nothing behind: the picture stays empty.
            EXPECT_TRUE(rich.Picture->isEmpty());
        }
    }
}
