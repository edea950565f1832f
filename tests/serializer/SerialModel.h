/*
 * Gives the serializer tests a set of QObject classes and gadgets whose Qt meta-objects carry the
 * cases a reader or writer meets: plain values, enumerations and flags, records, lists, nested
 * objects and class-info entries. A test fills an object through its setters or public members,
 * hands it to a serializer, and checks the same members after a read. The types hold state with
 * almost no logic; the main exception is TAllKinds, which deletes the items it drops. Names count
 * here: property names reach the JSON and class names reach the error texts, so renaming one
 * changes what the tests expect.
 */
#pragma once

// Classes the serializer tests write and read.

#include "core/ValueTypes.h"
#include "rtl/Events.h"
#include "rtl/GenericLists.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

namespace serialtest {

// A record.
struct TPoint {
    // A gadget has meta-properties without being a QObject, so a point is copied by value and its
    // properties are reached with readOnGadget and writeOnGadget on a copy, which then has to be
    // stored back in its holder.
    Q_GADGET
    Q_PROPERTY(int x MEMBER x)
    Q_PROPERTY(int y MEMBER y)
    Q_PROPERTY(QString m MEMBER m)
    Q_PROPERTY(QObject* owner MEMBER owner)
public:
    int x = 0;
    int y = 0;
    QString m;
    // A bare pointer that the record does not own: copies of the record share it, and nothing here
    // deletes the target.
    QObject* owner = nullptr;
    // The owner is left out of the comparison, so two points with equal x, y and m are equal
    // whoever owns them.
    friend bool operator==(const TPoint& a, const TPoint& b) { return a.x == b.x && a.y == b.y && a.m == b.m; }
};

// The element of the object lists and the type of the nested child. Its two properties differ in
// kind, so a bad qty text can fail a read where a name would not.
class TItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(int qty READ qty WRITE setQty)
public:
    // Q_INVOKABLE puts the constructor in the meta-object, so that an item can be made by code
    // that holds only its QMetaObject. Without it newInstance finds no constructor and returns
    // null.
    Q_INVOKABLE explicit TItem(QObject* parent = nullptr) : QObject(parent) {}
    // For test code only: it is not invokable, so it cannot be reached through the meta-object.
    TItem(const QString& n, int q, QObject* parent = nullptr) : QObject(parent), m_name(n), m_qty(q) {}
    QString name() const { return m_name; }
    void setName(const QString& v) { m_name = v; }
    int qty() const { return m_qty; }
    void setQty(int v) { m_qty = v; }

private:
    QString m_name;
    int m_qty = 0;
};

// Adds no behaviour to the generic list; what it contributes is the class info, which names the
// list and its element type in a form that differs from the C++ class name.
class TItemList : public vorn::TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectList<SerialModel.TItem>")
public:
    Q_INVOKABLE explicit TItemList(QObject* parent = nullptr) : TGenericObjectList(parent) {}
};

// Supplies one inherited property to TAllKinds, so that a test can tell a class's own properties
// from those of its base: GetProps lists anInt first and baseName last.
class TBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString baseName READ baseName WRITE setBaseName)
public:
    Q_INVOKABLE explicit TBase(QObject* parent = nullptr) : QObject(parent) {}
    QString baseName() const { return m_baseName; }
    void setBaseName(const QString& v) { m_baseName = v; }

private:
    QString m_baseName;
};

// One property of every kind.
class TAllKinds : public TBase {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "hidden")
    Q_PROPERTY(int anInt READ anInt WRITE setAnInt)
    Q_PROPERTY(qint64 aBig READ aBig WRITE setABig)
    Q_PROPERTY(double aFloat READ aFloat WRITE setAFloat)
    Q_PROPERTY(bool aBool READ aBool WRITE setABool)
    Q_PROPERTY(QString aText READ aText WRITE setAText)
    Q_PROPERTY(QByteArray aBytes READ aBytes WRITE setABytes)
    Q_PROPERTY(QChar aChar READ aChar WRITE setAChar)
    Q_PROPERTY(TColour aColour READ aColour WRITE setAColour)
    Q_PROPERTY(TStyles aStyles READ aStyles WRITE setAStyles)
    Q_PROPERTY(TDateTime aStamp READ aStamp WRITE setAStamp)
    Q_PROPERTY(TDate aDate READ aDate WRITE setADate)
    Q_PROPERTY(TTime aTime READ aTime WRITE setATime)
    Q_PROPERTY(TColor aColor READ aColor WRITE setAColor)
    Q_PROPERTY(QVariant aVariant READ aVariant WRITE setAVariant)
    Q_PROPERTY(QUuid aGuid READ aGuid WRITE setAGuid)
    Q_PROPERTY(serialtest::TPoint aPoint READ aPoint WRITE setAPoint)
    Q_PROPERTY(QList<int> someInts READ someInts WRITE setSomeInts)
    Q_PROPERTY(QStringList someTexts READ someTexts WRITE setSomeTexts)
    Q_PROPERTY(QList<serialtest::TItem*> someItems READ someItems WRITE setSomeItems)
    Q_PROPERTY(QList<serialtest::TPoint> somePoints READ somePoints WRITE setSomePoints)
    Q_PROPERTY(serialtest::TItem* child READ child WRITE setChild)
    Q_PROPERTY(serialtest::TItemList* items READ items WRITE setItems)
    Q_PROPERTY(TMethod onChange READ onChange WRITE setOnChange)
    Q_PROPERTY(QString hidden READ hidden WRITE setHidden)
public:
    // The ordinals run 0, 1, 2, and tests use them as numbers: a JSON 2 must give clBlue, while 3
    // has no name and is shown as "3". Reordering the names breaks both.
    enum TColour { clRed, clGreen, clBlue };
    Q_ENUM(TColour)
    enum TStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
    // Each style is a separate bit, so a set is the sum of its members: [fsItalic,fsUnderline] is
    // 2 + 4 = 6.
    Q_DECLARE_FLAGS(TStyles, TStyle)
    Q_FLAG(TStyles)

    Q_INVOKABLE explicit TAllKinds(QObject* parent = nullptr) : TBase(parent), m_items(new TItemList(this)) {}
    // Frees the listed items first; the QObject destructor then deletes the children, the list
    // made in the constructor among them. An item still listed here must not be deleted by anyone
    // else afterwards.
    ~TAllKinds() override { qDeleteAll(m_someItems); }

    int anInt() const { return m_anInt; }
    void setAnInt(int v) { m_anInt = v; }
    qint64 aBig() const { return m_aBig; }
    void setABig(qint64 v) { m_aBig = v; }
    double aFloat() const { return m_aFloat; }
    void setAFloat(double v) { m_aFloat = v; }
    bool aBool() const { return m_aBool; }
    void setABool(bool v) { m_aBool = v; }
    QString aText() const { return m_aText; }
    void setAText(const QString& v) { m_aText = v; }
    QByteArray aBytes() const { return m_aBytes; }
    void setABytes(const QByteArray& v) { m_aBytes = v; }
    QChar aChar() const { return m_aChar; }
    void setAChar(QChar v) { m_aChar = v; }
    TColour aColour() const { return m_aColour; }
    void setAColour(TColour v) { m_aColour = v; }
    TStyles aStyles() const { return m_aStyles; }
    void setAStyles(TStyles v) { m_aStyles = v; }
    TDateTime aStamp() const { return m_aStamp; }
    void setAStamp(TDateTime v) { m_aStamp = v; }
    TDate aDate() const { return m_aDate; }
    void setADate(TDate v) { m_aDate = v; }
    TTime aTime() const { return m_aTime; }
    void setATime(TTime v) { m_aTime = v; }
    TColor aColor() const { return m_aColor; }
    void setAColor(TColor v) { m_aColor = v; }
    QVariant aVariant() const { return m_aVariant; }
    void setAVariant(const QVariant& v) { m_aVariant = v; }
    QUuid aGuid() const { return m_aGuid; }
    void setAGuid(const QUuid& v) { m_aGuid = v; }
    TPoint aPoint() const { return m_aPoint; }
    void setAPoint(const TPoint& v) { m_aPoint = v; }
    QList<int> someInts() const { return m_someInts; }
    void setSomeInts(const QList<int>& v) { m_someInts = v; }
    QStringList someTexts() const { return m_someTexts; }
    void setSomeTexts(const QStringList& v) { m_someTexts = v; }
    QList<TItem*> someItems() const { return m_someItems; }
    void setSomeItems(const QList<TItem*>& v)
    {
        // Items missing from the new list are deleted, and this has to come before the assignment,
        // which overwrites the old pointers. With {a, b} held and {b, c} passed, a is deleted and
        // b lives on. A null entry does no harm, since deleting null does nothing.
        for (TItem* old : m_someItems)
            if (!v.contains(old))
                delete old;
        m_someItems = v;
    }
    QList<TPoint> somePoints() const { return m_somePoints; }
    void setSomePoints(const QList<TPoint>& v) { m_somePoints = v; }
    TItem* child() const { return m_child; }
    // Stores the pointer without taking ownership. The caller gives the item a parent or deletes
    // it, as the tests do by passing the holder as parent.
    void setChild(TItem* v) { m_child = v; }
    TItemList* items() const { return m_items; }
    // Only swaps the pointer. The list made in the constructor stays a child of this object and
    // lives as long as it does.
    void setItems(TItemList* v) { m_items = v; }
    TMethod onChange() const { return m_onChange; }
    void setOnChange(const TMethod& v) { m_onChange = v; }
    QString hidden() const { return m_hidden; }
    void setHidden(const QString& v) { m_hidden = v; }

private:
    int m_anInt = 0;
    qint64 m_aBig = 0;
    double m_aFloat = 0;
    bool m_aBool = false;
    QString m_aText;
    QByteArray m_aBytes;
    QChar m_aChar;
    TColour m_aColour = clRed;
    TStyles m_aStyles;
    TDateTime m_aStamp;
    TDate m_aDate;
    TTime m_aTime;
    TColor m_aColor;
    QVariant m_aVariant;
    QUuid m_aGuid;
    TPoint m_aPoint;
    QList<int> m_someInts;
    QStringList m_someTexts;
    // Owned by this object: the setter and the destructor delete these items, so they need no
    // parent.
    QList<TItem*> m_someItems;
    QList<TPoint> m_somePoints;
    // A QPointer turns null when the item is destroyed elsewhere, so child() then returns null and
    // not a dangling address.
    QPointer<TItem> m_child;
    // Has no initializer because the constructor sets it; items() is therefore usable at once on a
    // new object.
    TItemList* m_items;
    TMethod m_onChange;
    QString m_hidden;
};

// Two references to one object, and a cycle back to the holder.
class TPair : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* first READ first WRITE setFirst)
    Q_PROPERTY(QObject* second READ second WRITE setSecond)
    Q_PROPERTY(int RefCount READ refCount)
    Q_PROPERTY(int Port READ port)
public:
    Q_INVOKABLE explicit TPair(QObject* parent = nullptr) : QObject(parent) {}
    QObject* first() const { return m_first; }
    // Neither reference is owned, so both may point at one object, or back at this pair, without a
    // double delete.
    void setFirst(QObject* v) { m_first = v; }
    QObject* second() const { return m_second; }
    void setSecond(QObject* v) { m_second = v; }
    // A constant behind a property that has no WRITE, so reading JSON can never change it.
    int refCount() const { return 1; }
    int port() const { return 80; }

private:
    QObject* m_first = nullptr;
    QObject* m_second = nullptr;
};

// The three attributes.
class TAttributed : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TNotSerializableProperty", "secret")
    Q_CLASSINFO("TCommentProperty:port", "the port, \"quoted\"")
    Q_CLASSINFO("TCustomNameProperty:host", "HostName")
    Q_PROPERTY(QString host READ host WRITE setHost)
    Q_PROPERTY(int port READ port WRITE setPort)
    Q_PROPERTY(QString secret READ secret WRITE setSecret)
public:
    Q_INVOKABLE explicit TAttributed(QObject* parent = nullptr) : QObject(parent) {}
    QString host() const { return m_host; }
    void setHost(const QString& v) { m_host = v; }
    int port() const { return m_port; }
    void setPort(int v) { m_port = v; }
    QString secret() const { return m_secret; }
    void setSecret(const QString& v) { m_secret = v; }

private:
    QString m_host;
    int m_port = 0;
    QString m_secret;
};

// A list class with a public "List" property and a published Count.
class TListLike : public QObject {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TListLike")
    Q_PROPERTY(int Count READ count)
public:
    Q_INVOKABLE explicit TListLike(QObject* parent = nullptr) : QObject(parent) {}
    // Fixed at 0 and read-only: the class looks like a list by its property name but holds no
    // elements.
    int count() const { return 0; }
};

} // namespace serialtest

// Defines the | operator that joins two styles into a TStyles. It stands outside the namespace and
// after the class because it needs the complete nested type under its full name.
Q_DECLARE_OPERATORS_FOR_FLAGS(serialtest::TAllKinds::TStyles)

namespace serialtest {

// A public, unpublished "List" property.
class TWithList : public QObject {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "List,other")
    Q_PROPERTY(QList<int> List READ list WRITE setList)
    Q_PROPERTY(int other READ other WRITE setOther)
public:
    Q_INVOKABLE explicit TWithList(QObject* parent = nullptr) : QObject(parent) {}
    QList<int> list() const { return m_list; }
    void setList(const QList<int>& v) { m_list = v; }
    int other() const { return m_other; }
    void setOther(int v) { m_other = v; }

private:
    // Both members are named in the class info as not published, so a listing at the published
    // level finds nothing in this class.
    QList<int> m_list;
    int m_other = 0;
};

} // namespace serialtest

namespace serialtest {

// Names with a "z", an unpublished property, the names refused in lists and everywhere.
class TZoned : public QObject {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "unlisted")
    Q_PROPERTY(QString Zone MEMBER Zone)
    Q_PROPERTY(int size MEMBER size)
    Q_PROPERTY(int unlisted MEMBER unlisted)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(int RefCount MEMBER RefCount)
public:
    Q_INVOKABLE explicit TZoned(QObject* parent = nullptr) : QObject(parent) {}
    // A public field bound by MEMBER: the meta-object reads and writes it directly, with no setter
    // to observe the change. The capital Z lets a JSON "zone" show that letter case is ignored.
    QString Zone;
    int size = 0;
    int unlisted = 0;
    int count = 0;
    int RefCount = 0;
};

// Values at the ends of their types, with a nested object.
class TEdges : public TZoned {
    Q_OBJECT
    Q_PROPERTY(quint64 huge MEMBER huge)
    Q_PROPERTY(TOptions options READ getOptions WRITE setOptions)
    Q_PROPERTY(QList<serialtest::TAllKinds::TColour> colours MEMBER colours)
    Q_PROPERTY(serialtest::TZoned* inner MEMBER inner)
public:
    // opNone is zero and so adds no bit; opA with opB gives 3.
    enum TOption { opNone = 0, opA = 1, opB = 2 };
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

    Q_INVOKABLE explicit TEdges(QObject* parent = nullptr) : TZoned(parent) {}
    TOptions getOptions() const { return options; }
    void setOptions(TOptions v) { options = v; }

    // Unsigned, so its upper half, from 9223372036854775808 on, does not fit in a qint64.
    quint64 huge = 0;
    TOptions options;
    QList<TAllKinds::TColour> colours;
    // Starts null, so a reader given a JSON object for it has to make the TZoned itself. This
    // class does not delete it.
    TZoned* inner = nullptr;
};

} // namespace serialtest

Q_DECLARE_OPERATORS_FOR_FLAGS(serialtest::TEdges::TOptions)

namespace serialtest {

// A list of objects named as the run time's plain list.
class TItemTList : public vorn::TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TList<SerialModel.TItem>")
public:
    // Differs from TItemList only in the name given by its class info, and that name is what an
    // error text about this list shows.
    Q_INVOKABLE explicit TItemTList(QObject* parent = nullptr) : TGenericObjectList(parent) {}
};

// A record that stands for its array field "fArray".
struct TVornArrayInt {
    Q_GADGET
    Q_PROPERTY(QList<int> fArray MEMBER fArray)
public:
    QList<int> fArray;
    // Equality is that of the one field, element by element and in order.
    friend bool operator==(const TVornArrayInt& a, const TVornArrayInt& b) { return a.fArray == b.fArray; }
};

class TWithArray : public QObject {
    Q_OBJECT
    Q_PROPERTY(serialtest::TVornArrayInt numbers MEMBER numbers)
public:
    Q_INVOKABLE explicit TWithArray(QObject* parent = nullptr) : QObject(parent) {}
    // Held by value, so the array exists, empty, from the start and needs no null check.
    TVornArrayInt numbers;
};

} // namespace serialtest
