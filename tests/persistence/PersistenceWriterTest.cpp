/*
 * Tests writing objects as JSON text, and with it the class tests, colour conversion and hooks of
 * the persistence code. A table of cases drives the exact format: each entry builds an object
 * under a scope object, saveText writes it, and the whole text must match, including the order of
 * members. The remaining tests change one process-wide setting at a time, such as the root object,
 * the exclusions or the custom handlers, and check how the output or a load changes. A
 * SettingsGuard restores the settings it knows; the custom handlers are not among them and are
 * removed by their test.
 */
#include "PersistenceSupport.h"

#include "persistence/VornReader.h"
#include "persistence/VornWriter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace ptest;
using vorn::VornPersistence;

namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct WriteCase {
    const char* name;
    std::function<QObject*(QObject* scope)> make;
    const char* expected;
};

class WriterFormat : public ::testing::TestWithParam<WriteCase> {
protected:
    // A member of the fixture, so the test classes are registered before the body calls make.
    SettingsGuard guard;
};

TEST_P(WriterFormat, WritesTheObjectJSON)
{
    // Parent of the objects a case makes through the make template; they are deleted with it at
    // the end of the body.
    QObject scope;
    QObject* object = GetParam().make(&scope);
    EXPECT_EQ(saveText(object), QString::fromUtf8(GetParam().expected));
}

// Creates a T and gives it to scope, so that the cases can return a plain pointer without anyone
// deleting it.
template <class T>
T* make(QObject* scope)
{
    auto* t = vorn::create<T>();
    t->setParent(scope);
    return t;
}

// The lambdas run only inside the test body, so building this table at program start creates no
// objects and needs no registered classes.
const WriteCase kWriteCases[] = {
    {"ExampleBox",
        [](QObject* s) {
            // The low byte of a colour is red, so 0x0000FF becomes #FF0000. Child is nil and is
            // written as empty text, not as null.
            auto* b = make<TBox>(s);
            b->Width = 3;
            b->Visible = true;
            b->Colour = TColor(0x0000FF);
            b->Caption = QStringLiteral("x");
            return b;
        },
        R"({"$type":"TBox","Caption":"x","Child":"","Colour":"#FF0000","Visible":true,"Width":3})"},
    {"NoProperties", [](QObject* s) { return make<TEmpty>(s); }, R"({"$type":"TEmpty"})"},
    {"SortedAsciiUpperCase", [](QObject* s) { return make<TNames>(s); },
        R"({"$type":"TNames","Abc":5,"abd":1,"data":4,"DataString":2,"X":7,"x9":6,"_x":3})"},
    {"ColourNullAndSystemColour",
        [](QObject* s) {
            auto* b = make<TBox>(s);
            // -1 is the one colour here written as a word, gcNull, instead of as digits.
            b->Colour = TColor(-1);
            auto* inner = make<TBox>(s);
            inner->Colour = TColor(qint32(0xFF00000F)); // the button face system colour
            b->Child = inner;
            return b;
        },
        R"({"$type":"TBox","Caption":"","Child":{"$type":"TBox","Caption":"","Child":"","Colour":"#F0F0F0","Visible":false,"Width":0},"Colour":"gcNull","Visible":false,"Width":0})"},
    {"SortFoldsEveryAsciiLetter", [](QObject* s) { return make<TFolded>(s); },
        R"({"$type":"TFolded","abc":1,"Bx":2,"zoom":3,"_a":4})"},
    {"FontSizeFollowedByIsFMX", [](QObject* s) { return make<vorn::TFont>(s); },
        R"({"$type":"TFont","Color":"#000000","Name":"Tahoma","Size":8,"IsFMX":false,"Style":0})"},
    {"CharactersEmptyOtherKindsNull", [](QObject* s) { return make<TOddKinds>(s); },
        R"({"$type":"TOddKinds","Any":null,"Byte":"","Fixed":42,"Letter":"","Spot":null})"},
    {"GenericListOfIntegers",
        [](QObject* s) {
            // A list as the root is written as a bare array, without a class member.
            auto* l = make<vorn::TGenericIntegerList>(s);
            l->items = {1, -2};
            return l;
        },
        "[1,-2]"},
    {"ObjectListNamedLikeStringsIsAStringList",
        [](QObject* s) {
            // The list holds one item but the text is empty: the class is recognised by its name,
            // and this name makes it count as a list of strings.
            auto* l = make<TStringListList>(s);
            l->add(new vorn::TStringList);
            return l;
        },
        "[]"},
    {"StringsAsArray",
        [](QObject* s) {
            auto* l = make<vorn::TStringList>(s);
            // Characters outside ASCII are written as escapes with upper-case digits.
            l->setItems({QStringLiteral("a\u00E9"), QStringLiteral("b")});
            return l;
        },
        R"(["a\u00E9","b"])"},
    {"ObjectListItems",
        [](QObject* s) {
            auto* l = make<TFileList>(s);
            auto* f = new TFileItem;
            f->FileName = QStringLiteral("a");
            // Larger than 32 bits can hold, so a size cut to an int would show in the text.
            f->Size = 5000000000LL;
            l->add(f);
            return l;
        },
        R"([{"$type":"TFileItem","FileName":"a","Size":5000000000}])"},
    {"EmptyPictureIsEmptyText",
        [](QObject* s) {
            auto* b = make<TForm>(s);
            // An empty picture gives the same text as a nil property, as Button and Link beside it
            // show.
            b->Data = make<vorn::TPicture>(s);
            return b;
        },
        R"({"$type":"TForm","Button":"","Data":"","Link":"","Name":""})"},
};

// The second argument takes the test names from the table, so a failure shows the name of its case
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Persistence, WriterFormat, ::testing::ValuesIn(kWriteCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

TEST(PersistenceWriter, EmptyClassTypeVariableLeavesTheClassNameOut)
{
    SettingsGuard guard;
    // The reader has the matching rule: with the empty name it does not ask for a class member.
    VornPersistence::SetClassTypeVariable(QString());
    TEmpty empty;
    EXPECT_EQ(saveText(&empty), QStringLiteral("{}"));
}

TEST(PersistenceWriter, BytesAreTextInTheSystemCodePage)
{
    SettingsGuard guard;
    TRich rich;
    rich.Raw = QByteArray("caf\xE9 \xC3\xA9"); // a byte that is no UTF-8, then UTF-8
    EXPECT_TRUE(saveText(&rich).contains(QStringLiteral(R"("Raw":"caf\u00E9 \u00E9")"))) << saveText(&rich).toStdString();
    loadText(&rich, QStringLiteral(R"({"$type":"TRich","Raw":"caf\u00E9"})"));
    // Reading gives the UTF-8 pair, so a lone E9 that was saved does not come back as the same
    // byte.
    EXPECT_EQ(rich.Raw, QByteArray("caf\xC3\xA9"));
}

TEST(PersistenceWriter, ComponentsByNameWhenExcluded)
{
    SettingsGuard guard;
    TForm form;
    auto* button = new TNamed(&form);
    button->setName(QStringLiteral("Button1"));
    form.Button = button;
    form.Link = button;
    // TNested is no component, so it is written in full even while components are excluded.
    auto* data = new TNested;
    data->setParent(&form);
    form.Data = data;

    QByteArray text;
    {
        // The block ends the life of the writer before its text is compared.
        vorn::VornWriter writer(&text);
        writer.SetExcludeComponents(true);
        writer.Write(&form);
    }
    EXPECT_EQ(QString::fromUtf8(text),
        QStringLiteral(R"({"$type":"TForm","Button":"Button1","Data":{"$type":"TNested","Day":0,"Note":""},)"
                       R"("Link":"Button1","Name":""})"));
    // The switch set on one writer is process-wide and stays on after that writer is gone, until
    // another save or the guard clears it.
    EXPECT_TRUE(VornPersistence::gExcludeComponents());

    // A default save's writer clears the switch again: components are nested in full.
    const QString nested = saveText(&form);
    EXPECT_TRUE(nested.contains(QStringLiteral(R"("Link":{"$type":"TNamed")"))) << nested.toStdString();
    EXPECT_FALSE(VornPersistence::gExcludeComponents());
}

TEST(PersistenceWriter, EventsByHandlerNameOfTheRootObject)
{
    SettingsGuard guard;
    TForm form;
    TNamed named;
    const QMetaObject* fm = form.metaObject();
    named.OnClick = TMethod{&form, fm->method(fm->indexOfMethod("ButtonClick(QObject*)"))};

    // Without a root object an assigned event is written as null. With a root that cannot name the
    // handler, further down, it is written as empty text instead.
    EXPECT_TRUE(saveText(&named).contains(QStringLiteral(R"("OnClick":null)")));

    VornPersistence::SetRootObject(&form);
    EXPECT_TRUE(saveText(&named).contains(QStringLiteral(R"("OnClick":"ButtonClick")")));

    // An untagged method is no handler name; a root of another class has none either.
    named.OnClick = TMethod{&form, fm->method(fm->indexOfMethod("Secret(QObject*)"))};
    EXPECT_TRUE(saveText(&named).contains(QStringLiteral(R"("OnClick":"")")));
    TBox otherRoot;
    VornPersistence::SetRootObject(&otherRoot);
    named.OnClick = TMethod{&form, fm->method(fm->indexOfMethod("ButtonClick(QObject*)"))};
    // The handler is a proper one of the form, but the root is now a TBox, which has no method of
    // that name.
    EXPECT_TRUE(saveText(&named).contains(QStringLiteral(R"("OnClick":"")")));
}

TEST(PersistenceWriter, NilRootIsRefusedByTheJsonWriter)
{
    SettingsGuard guard;
    // The refusal comes from the JSON writer, not from a check for null in the persistence layer,
    // hence the type of the exception.
    EXPECT_THROW(saveText(nullptr), vorn::VornJSONWriter::EObjectOrArrayExpected);
}

TEST(PersistenceTypes, ClassTestsByNameInTheChain)
{
    using VP = VornPersistence;
    // With a second argument the element type has to match as well; without it, as for TFileList
    // below, being a generic list is enough.
    EXPECT_TRUE(VP::IsGenericList(&vorn::TGenericIntegerList::staticMetaObject, QStringLiteral("Integer")));
    EXPECT_FALSE(VP::IsGenericList(&vorn::TGenericIntegerList::staticMetaObject, QStringLiteral("String")));
    // TStringListList holds lists of strings, not strings. The answer is true because names are
    // compared, and it is why such a list is written as an empty array above.
    EXPECT_TRUE(VP::IsGenericList(&TStringListList::staticMetaObject, QStringLiteral("String")));
    EXPECT_TRUE(VP::IsGenericList(&TFileList::staticMetaObject));
    EXPECT_FALSE(VP::IsGenericList(&vorn::TGenericObjectDictionary::staticMetaObject));
    EXPECT_TRUE(VP::IsGenericDictionary(&vorn::TGenericObjectDictionary::staticMetaObject));
    EXPECT_TRUE(VP::IsComponent(&TForm::staticMetaObject));
    EXPECT_FALSE(VP::IsComponent(&TBox::staticMetaObject));
    EXPECT_TRUE(VP::IsCollection(&vorn::TCollection::staticMetaObject));
    EXPECT_TRUE(VP::IsList(&vorn::TList::staticMetaObject));
    EXPECT_TRUE(VP::IsBitmap(&vorn::TPicture::staticMetaObject));
    EXPECT_TRUE(VP::IsStrings(&vorn::TStringList::staticMetaObject));
    // A null class is answered with false, so callers need not check for it first.
    EXPECT_FALSE(VP::IsDescendingClass(nullptr, {QStringLiteral("TBox")}));
    EXPECT_TRUE(VP::IsColor(QStringLiteral("TAlphaColor")));
    // Type names are compared with regard to case, unlike member names.
    EXPECT_FALSE(VP::IsColor(QStringLiteral("tcolor")));
    // What counts is the text between the angle brackets, after its last dot. A name without
    // brackets gives an empty string.
    EXPECT_EQ(vorn::pelmCleanClass(QStringLiteral("TObjectList<Vorn.FileServiceTypes.TbsFile>")), QStringLiteral("TbsFile"));
    EXPECT_EQ(vorn::pelmCleanClass(QStringLiteral("TbsFile")), QString());

    const QMetaObject* rich = &TRich::staticMetaObject;
    const QMetaProperty kind = rich->property(rich->indexOfProperty("Kind"));
    EXPECT_EQ(VP::GetEnumName(kind, 2), QStringLiteral("skSquare"));
    vorn::TStringList names;
    // The names arrive in the order of their ordinals, which is what makes 2 stand for skSquare in
    // the check before.
    VP::GetEnumValues(&names, kind);
    EXPECT_EQ(names.items(), (QStringList{"skNone", "skCircle", "skSquare"}));
    EXPECT_EQ(VP::GetPropInfoType(rich->property(rich->indexOfProperty("Sides"))), vorn::tkSet);
    EXPECT_EQ(VP::GetPropInfoType(rich->property(rich->indexOfProperty("Big"))), vorn::tkInt64);
    EXPECT_EQ(VP::GetPropInfoType(rich->property(rich->indexOfProperty("OnChange"))), vorn::tkMethod);
    EXPECT_EQ(VP::GetPropInfoTypeName(rich->property(rich->indexOfProperty("Shade"))), QStringLiteral("TColor"));
}

TEST(PersistenceTypes, TypeNamesAndAssignableProperties)
{
    SettingsGuard guard;
    using VP = VornPersistence;
    // Each test gets a name it accepts and a near miss: another type of the same family, a longer
    // name or a different case.
    const struct {
        bool (*test)(const QString&);
        const char* name;
        bool answer;
    } names[] = {
        {VP::IsStrokeKind, "VornGraphicsStrokeKind", true},
        {VP::IsStrokeKind, "VornGraphicsFillKind", false},
        {VP::IsFillKind, "VornGraphicsFillKind", true},
        {VP::IsFillKind, "vornGraphicsFillKind", false},
        {VP::IsDate, "TDate", true},
        {VP::IsDate, "TDateTime", false},
        {VP::IsDateTime, "TDateTime", true},
        {VP::IsDateTime, "TDate", false},
        {VP::IsTime, "TTime", true},
        {VP::IsTime, "TDateTime", false},
        {VP::IsColor, "TGraphicsColor", true},
        {VP::IsColor, "TColorRef", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(n.test(QString::fromLatin1(n.name)), n.answer) << n.name;

    // Class-typed properties are assignable when nil, or hold a component while components are excluded.
    TForm form;
    const QMetaObject* fm = form.metaObject();
    const QMetaProperty button = fm->property(fm->indexOfProperty("Button"));
    const QMetaProperty data = fm->property(fm->indexOfProperty("Data"));
    const QMetaProperty name = fm->property(fm->indexOfProperty("Name"));
    TNamed named;
    TNested nested;
    // The property holds nothing yet, so it can take an object. Name is refused because it is
    // text, and a null object gives false.
    EXPECT_TRUE(VP::IsAssignableProperty(&form, button));
    EXPECT_FALSE(VP::IsAssignableProperty(&form, name));
    EXPECT_FALSE(VP::IsAssignableProperty(nullptr, button));
    form.Button = &named;
    form.Data = &nested;
    // Now that Button holds an object, a load would read into that object instead of replacing it.
    EXPECT_FALSE(VP::IsAssignableProperty(&form, button));
    // The switch makes Button assignable again because it holds a component. Data holds a TNested,
    // which is none, so its answer stays false.
    VP::SetGExcludeComponents(true);
    EXPECT_TRUE(VP::IsAssignableProperty(&form, button));
    EXPECT_FALSE(VP::IsAssignableProperty(&form, data));
    EXPECT_FALSE(VP::IsAssignableProperty(&form, name));
}

TEST(PersistenceTypes, ColourText)
{
    // The digits run red, green, blue, while the number has red in its low byte, so #abcdef
    // becomes 0xEFCDAB. A text too short for its pairs gives 0.
    struct Case {
        const char* text;
        qint32 color;
    } cases[] = {
        {"#FF0000", 0x0000FF},
        {"#00FF00", 0x00FF00},
        {"#0000FF", 0xFF0000},
        {"#00ff00", 0x00FF00}, // lower-case hex reads too
        {"#abcdef", 0xEFCDAB},
        {"#1", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vorn::HTMLToColorEx(QString::fromLatin1(c.text)), c.color) << c.text;
    // Taken apart from the low end: 40 is red, 80 green and FF blue, which gives #4080FF.
    EXPECT_EQ(vorn::ColorToHTMLEx(0x00FF8040), QStringLiteral("#4080FF"));
    EXPECT_EQ(vorn::ColorToHTMLEx(qint32(0x7F0000FF)), QStringLiteral("#FF0000")); // high byte dropped
    // System colours by index: the first, one in RGB order, the last; past the last none.
    const struct {
        // The low part is an index into the system colours: 0x1E is the last, and 0x1F already
        // gives black. So does -1 in this function; gcNull appears only when a property is
        // written.
        quint32 color;
        const char* html;
    } system[] = {
        {0xFF000000, "#C8C8C8"}, {0xFF00000D, "#0078D7"}, {0xFF00001E, "#F0F0F0"},
        {0xFF00001F, "#000000"}, {0xFFFFFFFF, "#000000"},
    };
    for (const auto& c : system)
        EXPECT_EQ(vorn::ColorToHTMLEx(qint32(c.color)), QLatin1String(c.html)) << c.html;
    // The system colour is looked up before its parts are taken. The answers are the 00, 78 and D7
    // of #0078D7, not the 0D in the number itself.
    EXPECT_EQ(vorn::GetColorRed(qint32(0xFF00000D)), 0x00);
    EXPECT_EQ(vorn::GetColorGreen(qint32(0xFF00000D)), 0x78);
    EXPECT_EQ(vorn::GetColorBlue(qint32(0xFF00000D)), 0xD7);
    // A value needs two digits; a single one gives 0, not 15.
    EXPECT_EQ(vorn::HexVal(u"F"), 0);
    EXPECT_EQ(vorn::HexVal(u"fF"), 255);
    // Characters far above the digits give large pair values; the sum wraps in 32 bits.
    EXPECT_EQ(vorn::HTMLToColorEx(u"#0000\uFFFD\uFFFD"), -64618496);
}

namespace {

// A box that vetoes its Width in both directions.
class TVetoBox : public TBox, public vorn::IVornPersistence {
    Q_OBJECT
public:
    // Q_OBJECT in a .cpp needs the generated .moc included at the end of the file; without it the
    // class does not link.
    Q_INVOKABLE TVetoBox() = default;
    // The interface asks for these four, but the test saves and loads through VornPersistence, so
    // they can stay empty.
    void SaveSettingsToFile(const QString&) override {}
    void LoadSettingsFromFile(const QString&) override {}
    void SaveSettingsToStream(QIODevice*) override {}
    void LoadSettingsFromStream(QIODevice*) override {}
    // True for every name but Width. That includes Visible, which the test also puts on the
    // exclusion list to see which answer counts.
    bool CanSaveProperty(QObject*, const QString& name, vorn::TTypeKind) override { return name != QLatin1StringView("Width"); }
    bool CanLoadProperty(QObject*, const QString& name, vorn::TTypeKind) override { return name != QLatin1StringView("Width"); }
};

} // namespace

TEST(PersistenceHooks, ExclusionsVetoesAndCustomHandlers)
{
    SettingsGuard guard;
    // Given in lower case although the property is Visible: the list ignores case.
    VornPersistence::SetExcludeProperties({"visible"});
    TBox excluded;
    excluded.Visible = true;
    EXPECT_EQ(saveText(&excluded), QStringLiteral(R"({"$type":"TBox","Caption":"","Child":"","Colour":"#000000","Width":0})"));
    // The exclusion works for loading too. The false in the text is passed over and Visible stays
    // true.
    loadText(&excluded, QStringLiteral(R"({"$type":"TBox","Visible":false,"Width":3})"));
    EXPECT_TRUE(excluded.Visible);
    EXPECT_EQ(excluded.Width, 3);

    // An object's veto replaces the list's answer.
    TVetoBox box;
    box.Width = 5;
    box.Caption = QStringLiteral("c");
    // Visible is on the list and is written all the same, because the object itself allowed it.
    // Width is missing because the object refused it.
    EXPECT_EQ(saveText(&box),
        QStringLiteral(R"({"$type":"TVetoBox","Caption":"c","Child":"","Colour":"#000000","Visible":false})"));
    loadText(&box, QStringLiteral(R"({"$type":"TVetoBox","Width":9,"Visible":true,"Caption":"d"})"));
    EXPECT_EQ(box.Width, 5);
    EXPECT_TRUE(box.Visible);
    EXPECT_EQ(box.Caption, QStringLiteral("d"));
    // Emptied so that the handlers are tested alone; the texts below contain Visible again.
    VornPersistence::SetExcludeProperties({});

    // The class-level handlers: the writer's writes its own member, the reader's takes the value.
    VornPersistence::SetOnCustomWriteProperty(
        [](QObject*, const QString& name, vorn::TTypeKind kind, vorn::VornJSONWriter* writer, bool& canWrite) {
            if (name == QLatin1StringView("Caption") && kind == vorn::tkUString) {
                writer->WriteName(QStringLiteral("Label"));
                writer->WriteString(u"own");
                // False tells the writer that the property is dealt with. Without it Caption would
                // be written as well, after Label.
                canWrite = false;
            }
        });
    VornPersistence::SetOnCustomReadProperty(
        [](QObject* object, const QString& name, vorn::TTypeKind, vorn::VornJSONReader* reader, bool& canRead) {
            if (name == QLatin1StringView("Caption")) {
                // The handler has to consume the value itself, as the reader stands right before
                // it. canRead = false then keeps the reader from reading a value a second time.
                qobject_cast<TBox*>(object)->Caption = reader->ReadString().toUpper();
                canRead = false;
            }
        });
    TBox plain;
    // Label stands where Caption would have been, before Child. The handler is called at the
    // property's turn, and its member is not sorted again.
    EXPECT_EQ(saveText(&plain),
        QStringLiteral(R"({"$type":"TBox","Label":"own","Child":"","Colour":"#000000","Visible":false,"Width":0})"));
    loadText(&plain, QStringLiteral(R"({"$type":"TBox","Caption":"abc","Width":2})"));
    EXPECT_EQ(plain.Caption, QStringLiteral("ABC"));
    EXPECT_EQ(plain.Width, 2);
    // SettingsGuard does not reset the two handlers. Left in place they would go on changing
    // Caption in later tests.
    VornPersistence::SetOnCustomWriteProperty({});
    VornPersistence::SetOnCustomReadProperty({});
}

#include "PersistenceWriterTest.moc"
