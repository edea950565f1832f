/*
 * Declares small classes whose Qt properties cover the kinds of value, name and ownership that a
 * property-based writer and reader can meet. Most properties bind straight to public fields, so a
 * test can set a field and have it seen through the meta-object, and the other way round.
 * Invokable constructors let the classes be made from their meta-object alone. Sub-objects made in
 * constructors are parented to their holder, while pointers that start as null get no owner here.
 */
#pragma once

// Classes the persistence tests write and read.

#include "rtl/Events.h"
#include "rtl/GenericLists.h"
#include "rtl/Graphics.h"
#include "rtl/TCollection.h"
#include "rtl/TComponent.h"
#include "rtl/TList.h"
#include "rtl/TStringList.h"
#include "core/ValueTypes.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QVariant>

namespace ptest {

// The box of the format's example.
class TBox : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(int Width MEMBER Width)
    Q_PROPERTY(bool Visible MEMBER Visible)
    Q_PROPERTY(TColor Colour MEMBER Colour)
    Q_PROPERTY(vorn::TPersistent* Child MEMBER Child)
    Q_PROPERTY(QString Caption MEMBER Caption)
public:
    Q_INVOKABLE TBox() = default;
    int Width = 0;
    bool Visible = false;
    TColor Colour{0};
    // Typed as the base class, so an object of any TPersistent descendant fits; setting it does
    // not transfer ownership, so the caller has to see to the lifetime.
    vorn::TPersistent* Child = nullptr;
    QString Caption;
};

// Adds no properties of its own, which gives the case of an object with nothing to list beyond
// what it inherits.
class TEmpty : public vorn::TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE TEmpty() = default;
};

// Names that show the sort order.
class TNames : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(int abd MEMBER abd)
    Q_PROPERTY(int DataString MEMBER DataString)
    Q_PROPERTY(int _x MEMBER _x)
    Q_PROPERTY(int data MEMBER data)
    Q_PROPERTY(int Abc MEMBER Abc)
    Q_PROPERTY(int x9 MEMBER x9)
    Q_PROPERTY(int X MEMBER X)
public:
    Q_INVOKABLE TNames() = default;
    // The values are all different, so a value found in the wrong place tells which member it came
    // from; they are not ranks in the sort order.
    int abd = 1, DataString = 2, _x = 3, data = 4, Abc = 5, x9 = 6, X = 7;
};

// Names whose order needs every ASCII letter folded: "a" and "z" against "B" and "_".
class TFolded : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(int _a MEMBER _a)
    Q_PROPERTY(int zoom MEMBER zoom)
    Q_PROPERTY(int Bx MEMBER Bx)
    Q_PROPERTY(int abc MEMBER abc)
public:
    Q_INVOKABLE TFolded() = default;
    // Each value is the member's rank when letters are folded to upper case: ABC, BX, ZOOM, _A,
    // since "_" (0x5F) comes after "Z" (0x5A). Folding to lower case would put "_a" first, because
    // "_" comes before "a" (0x61).
    int _a = 4, zoom = 3, Bx = 2, abc = 1;
};

// Kinds that carry no value in the format, and a read-only property.
class TOddKinds : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QChar Letter MEMBER Letter)
    Q_PROPERTY(char Byte MEMBER Byte)
    Q_PROPERTY(QVariant Any MEMBER Any)
    Q_PROPERTY(QPoint Spot MEMBER Spot)
    Q_PROPERTY(int Fixed READ fixed)
public:
    Q_INVOKABLE TOddKinds() = default;
    // The property has no WRITE accessor, so setting it through the meta-object fails and the
    // value stays 42.
    int fixed() const { return 42; }
    QChar Letter = u'q';
    char Byte = 'b';
    QVariant Any = 5;
    QPoint Spot{1, 2};
};

// A component with an event property. OnClick starts unassigned, and it needs both an object and a
// method before it counts as assigned.
class TNamed : public vorn::TComponent {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(int Width MEMBER Width)
    Q_PROPERTY(TMethod OnClick MEMBER OnClick)
public:
    Q_INVOKABLE explicit TNamed(vorn::TComponent* owner = nullptr)
        : TComponent(owner)
    {
    }
    QString Caption;
    int Width = 0;
    TMethod OnClick;
};

// A form: the root object whose handlers events name, owning components.
class TForm : public vorn::TComponent {
    Q_OBJECT
    Q_PROPERTY(vorn::TComponent* Link MEMBER Link)
    Q_PROPERTY(TNamed* Button MEMBER Button)
    Q_PROPERTY(vorn::TPersistent* Data MEMBER Data)
public:
    Q_INVOKABLE explicit TForm(vorn::TComponent* owner = nullptr)
        : TComponent(owner)
    {
    }
    // Link accepts any component and Button only a TNamed. These are plain references: a component
    // belongs to the form by being constructed with it as owner, not by being stored here.
    vorn::TComponent* Link = nullptr;
    TNamed* Button = nullptr;
    vorn::TPersistent* Data = nullptr;

public slots:
    // The VORN_HANDLER mark is what lets a lookup by name find this slot; the empty body is
    // enough, since only its meta-data matters.
    VORN_HANDLER void ButtonClick(QObject*) {}
    // Same signature as ButtonClick but without the mark, so a handler lookup by name passes over
    // it.
    void Secret(QObject*) {}
};

class TFileItem : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString FileName MEMBER FileName)
    Q_PROPERTY(qint64 Size MEMBER Size)
public:
    Q_INVOKABLE TFileItem() = default;
    QString FileName;
    qint64 Size = 0;
};

// The class info supplies the name the class goes by in the registry's terms, since a C++ class
// name cannot hold the angle brackets and dots of a generic one.
class TFileList : public vorn::TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectList<Vorn.Tests.TFileItem>")
public:
    Q_INVOKABLE TFileList() = default;
};

// A generic object list whose item class name holds "String".
class TStringListList : public vorn::TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectList<System.Classes.TStringList>")
public:
    Q_INVOKABLE TStringListList() = default;
};

class TNested : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Note MEMBER Note)
    Q_PROPERTY(TDate Day MEMBER Day)
public:
    Q_INVOKABLE TNested() = default;
    QString Note;
    // Starts at zero explicitly; TRich::fill() moves its own child to 40000 so that the two can be
    // told apart.
    TDate Day{0};
};

class TRichItem : public vorn::TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(double Weight MEMBER Weight)
    Q_PROPERTY(ptest::TNested* Detail MEMBER Detail)
public:
    // The default argument lets an item be made outside any collection. Each item gets a TNested
    // of its own, parented to the item, so the two are deleted together.
    Q_INVOKABLE explicit TRichItem(vorn::TCollection* collection = nullptr)
        : TCollectionItem(collection)
        , Detail(new TNested)
    {
        Detail->setParent(this);
    }
    QString Caption;
    double Weight = 0;
    // Has no initializer, so every constructor added to this class must set it; TRich::fill()
    // writes through it unchecked.
    TNested* Detail;
};

// An object with a property of every kind the format names.
class TRich : public vorn::TComponent {
    Q_OBJECT
public:
    // Numbered from 0, so skSquare is 2. Q_ENUM records the names in the meta-object, which allows
    // a value to be turned into its name and back.
    enum TShapeKind { skNone, skCircle, skSquare };
    Q_ENUM(TShapeKind)
    enum TSide { sdLeft = 1, sdTop = 2, sdRight = 4, sdBottom = 8 };
    // Members are single bits so that they combine without overlap: sdLeft with sdBottom is 1 + 8
    // = 9.
    Q_DECLARE_FLAGS(TSides, TSide)
    Q_FLAG(TSides)

private:
    // The private section does not hide the properties, because the meta-object exposes them
    // whatever the access level. It is closed again before the fields, which tests reach directly.
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(uint Mask MEMBER Mask)
    Q_PROPERTY(qint64 Big MEMBER Big)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(TDateTime Made MEMBER Made)
    Q_PROPERTY(TTime Clock MEMBER Clock)
    Q_PROPERTY(bool Flag MEMBER Flag)
    Q_PROPERTY(TColor Shade MEMBER Shade)
    Q_PROPERTY(TShapeKind Kind MEMBER Kind)
    Q_PROPERTY(TSides Sides READ sides WRITE setSides)
    Q_PROPERTY(QString Text MEMBER Text)
    Q_PROPERTY(QByteArray Raw MEMBER Raw)
    Q_PROPERTY(TMethod OnChange MEMBER OnChange)
    Q_PROPERTY(vorn::TFont* Font MEMBER Font)
    Q_PROPERTY(vorn::TStringList* Lines MEMBER Lines)
    Q_PROPERTY(vorn::TCollection* Items MEMBER Items)
    Q_PROPERTY(TFileList* files MEMBER files)
    Q_PROPERTY(vorn::TGenericStringList* Names MEMBER Names)
    Q_PROPERTY(vorn::TGenericIntegerList* Numbers MEMBER Numbers)
    Q_PROPERTY(vorn::TGenericDoubleList* Values MEMBER Values)
    Q_PROPERTY(vorn::TGenericObjectDictionary* Map MEMBER Map)
    Q_PROPERTY(vorn::TList* Plain MEMBER Plain)
    Q_PROPERTY(vorn::TPicture* Picture MEMBER Picture)
    Q_PROPERTY(TNested* Child MEMBER Child)
    Q_PROPERTY(vorn::TPersistent* Nothing MEMBER Nothing)

public:
    Q_INVOKABLE explicit TRich(vorn::TComponent* owner = nullptr);
    TSides sides() const { return Sides; }
    void setSides(TSides s) { Sides = s; }

    // The plain values start at zero, false or empty, so a freshly made TRich can be told from one
    // that fill() has been through.
    int Count = 0;
    uint Mask = 0;
    qint64 Big = 0;
    double Ratio = 0;
    TDateTime Made{0};
    TTime Clock{0};
    bool Flag = false;
    TColor Shade{0};
    TShapeKind Kind = skNone;
    TSides Sides;
    QString Text;
    QByteArray Raw;
    TMethod OnChange;
    // From here to Child the pointers have no initializers and rely on the constructor. Members
    // are initialized in the order declared here, so the constructor's list should keep the same
    // order.
    vorn::TFont* Font;
    vorn::TStringList* Lines;
    vorn::TCollection* Items;
    TFileList* files;
    vorn::TGenericStringList* Names;
    vorn::TGenericIntegerList* Numbers;
    vorn::TGenericDoubleList* Values;
    vorn::TGenericObjectDictionary* Map;
    vorn::TList* Plain;
    vorn::TPicture* Picture;
    TNested* Child;
    // Neither the constructor nor fill() sets this, so it supplies the null object reference among
    // the properties.
    vorn::TPersistent* Nothing = nullptr;

    // Fills every property with a value that differs from the defaults.
    void fill(QObject* handlerOwner);
};

// Floating values at the edges, a set with its top bit, and members after them.
class TEdges : public vorn::TPersistent {
    Q_OBJECT
public:
    // The unsigned base type is needed for btTop: 0x80000000 is 2147483648, one more than a signed
    // 32-bit int can hold. Combined with btLow it gives 0x80000001.
    enum TBit : unsigned { btLow = 1u, btMid = 32u, btTop = 0x80000000u };
    Q_DECLARE_FLAGS(TBits, TBit)
    Q_FLAG(TBits)

private:
    Q_PROPERTY(double A MEMBER A)
    Q_PROPERTY(TBits Bits READ bits WRITE setBits)
    Q_PROPERTY(QString Keep MEMBER Keep)
    Q_PROPERTY(int Tail MEMBER Tail)
    Q_PROPERTY(vorn::TGenericDoubleList* Values MEMBER Values)

public:
    // The list is parented to the object, so it is there before a reader fills it and goes when
    // the object goes.
    Q_INVOKABLE TEdges() : Values(new vorn::TGenericDoubleList(this)) {}
    TBits bits() const { return Bits; }
    void setBits(TBits b) { Bits = b; }

    double A = 0;
    TBits Bits;
    // Keep and Tail are declared after A and Bits, so a reader that loses its place on an edge
    // value shows up as wrong values here.
    QString Keep;
    int Tail = 0;
    vorn::TGenericDoubleList* Values;
};

// Registers the test classes once.
void registerTestClasses();

} // namespace ptest
