// Collections and their items, and components found by name.

#include "core/ClassRegistry.h"
#include "rtl/TCollection.h"
#include "rtl/TComponent.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Deliberately not registered, so collections of this class have to make their items from the
// meta-object.
class TPointItem : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(int X MEMBER X)
    Q_PROPERTY(QString Label MEMBER Label)
public:
    Q_INVOKABLE explicit TPointItem(vorn::TCollection* collection = nullptr)
        : TCollectionItem(collection)
    {
    }
    int X = 0;
    QString Label;
};

// A descendant with one property more, for trying assignment in both directions between a class
// and its ancestor.
class TPoint3Item : public TPointItem {
    Q_OBJECT
    Q_PROPERTY(int Z MEMBER Z)
public:
    Q_INVOKABLE explicit TPoint3Item(vorn::TCollection* collection = nullptr)
        : TPointItem(collection)
    {
    }
    int Z = 0;
};

// Registered: made through the registry, which runs its after-construction step.
class TMadeItem : public TCollectionItem {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TMadeItem(vorn::TCollection* collection = nullptr)
        : TCollectionItem(collection)
    {
    }
    // Nothing in this class calls it, so the flag turns true only if whoever makes the item runs
    // this step.
    virtual void afterConstruction() { constructed = true; }
    bool constructed = false;
};

// Two classes under one name; only the second is registered.
class TClashItem : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TRtlClashItem")
public:
    Q_INVOKABLE explicit TClashItem(vorn::TCollection* collection = nullptr)
        : TCollectionItem(collection)
    {
    }
};

// The class that the registry knows under the shared name; a lookup by name alone would return
// this one even for a collection of TClashItem.
class TClashOther : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TRtlClashItem")
public:
    Q_INVOKABLE explicit TClashOther(vorn::TCollection* collection = nullptr)
        : TCollectionItem(collection)
    {
    }
};

// "X:Label" of every item, in order.
QStringList pointsOf(const TCollection& c)
{
    QStringList out;
    for (TCollectionItem* item : c.items()) {
        auto* p = qobject_cast<TPointItem*>(item);
        // An item of another class shows up as "?" instead of being skipped, so the list keeps one
        // entry for each item.
        out.append(p ? QString::number(p->X) + u':' + p->Label : QStringLiteral("?"));
    }
    return out;
}

// Goes through the collection's own add(), so the item is made the way a caller's would be.
// Returns null if the item is not a TPointItem.
TPointItem* addPoint(TCollection& c, int x, const QString& label)
{
    auto* p = qobject_cast<TPointItem*>(c.add());
    if (p) {
        p->X = x;
        p->Label = label;
    }
    return p;
}

} // namespace

TEST(Collection, ItemsMoveBetweenCollectionsAndKnowTheirIndex)
{
    TCollection one(&TPointItem::staticMetaObject), two(&TPointItem::staticMetaObject);
    // Passing the collection to the constructor is enough to join it, at the end: a gets index 0
    // and b index 1.
    auto* a = new TPointItem(&one);
    auto* b = new TPointItem(&one);
    TPointItem loose;
    EXPECT_EQ(loose.index(), -1);
    EXPECT_EQ(loose.collection(), nullptr);
    EXPECT_EQ(one.items(), (QList<TCollectionItem*>{a, b}));
    EXPECT_EQ(b->index(), 1);

    a->setCollection(&one); // where it is already: stays in its place
    EXPECT_EQ(one.items(), (QList<TCollectionItem*>{a, b}));
    // The move takes the item out of one collection and into the other in a single call, and b
    // slides from index 1 to 0.
    a->setCollection(&two);
    EXPECT_EQ(a->collection(), &two);
    EXPECT_EQ(one.items(), (QList<TCollectionItem*>{b}));
    EXPECT_EQ(two.items(), (QList<TCollectionItem*>{a}));
    EXPECT_EQ(b->index(), 0);

    // A QPointer turns null when its object is destroyed, so it shows that clear() deletes the
    // items and does not merely let them go.
    QPointer<TPointItem> gone = b;
    delete a; // leaves its collection
    EXPECT_EQ(two.count(), 0);
    one.clear();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(one.count(), 0);
}

TEST(Collection, AddMakesTheItemClassThroughTheRegistryWhenItHoldsTheName)
{
    // The registry is one instance for the process, so these registrations outlast the test; the
    // shared clash name must therefore not be used elsewhere.
    ClassRegistry::instance().registerClass<TMadeItem>();
    ClassRegistry::instance().registerClass<TClashOther>();

    TCollection made(&TMadeItem::staticMetaObject);
    // The flag checked below tells the two ways of making an item apart: a bare constructor call
    // would leave it false.
    auto* item = qobject_cast<TMadeItem*>(made.add());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->constructed);
    EXPECT_EQ(item->collection(), &made);

    // The registry holds this name for TClashOther only, so add() must notice that the registered
    // class differs and make the item from the collection's own meta-object.
    TCollection clash(&TClashItem::staticMetaObject);
    TCollectionItem* own = clash.add();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->metaObject(), &TClashItem::staticMetaObject) << "not the other class of the name";

    TCollection points(&TPointItem::staticMetaObject);
    // The registry does not hold this class at all, and add() still makes the right item.
    EXPECT_EQ(points.add()->metaObject(), &TPointItem::staticMetaObject);
    EXPECT_EQ(clash.count() + points.count(), 2);
}

TEST(Collection, AssignCopiesTheItemsAndAnItemTakesItsClassOrADescendant)
{
    TCollection source(&TPointItem::staticMetaObject), target(&TPointItem::staticMetaObject);
    addPoint(source, 1, QStringLiteral("one"));
    addPoint(source, 2, QStringLiteral("two"));
    // Assigning replaces what the target held, so this item must be gone afterwards and not stand
    // before the copies.
    addPoint(target, 9, QStringLiteral("old"));
    ASSERT_TRUE(target.assign(&source));
    EXPECT_EQ(pointsOf(target), (QStringList{"1:one", "2:two"}));
    EXPECT_EQ(pointsOf(source), (QStringList{"1:one", "2:two"}));
    // The target holds new items with equal values; sharing the pointers would let two collections
    // lay claim to the same item.
    EXPECT_NE(target.item(0), source.item(0));

    // Clearing the target before copying would empty the source as well here, since both are the
    // same object.
    EXPECT_TRUE(target.assign(&target)); // itself: unchanged
    EXPECT_EQ(pointsOf(target), (QStringList{"1:one", "2:two"}));
    TPersistent other;
    // A refused assignment returns false and must leave the items alone, which the comparison
    // after these two calls confirms.
    EXPECT_FALSE(target.assign(&other));
    EXPECT_FALSE(target.assign(nullptr));
    EXPECT_EQ(pointsOf(target), (QStringList{"1:one", "2:two"}));
    EXPECT_FALSE(other.assign(&target)) << "the base copies nothing";

    TPointItem point;
    TPoint3Item point3;
    point3.X = 3;
    point3.Label = QStringLiteral("three");
    point3.Z = 4;
    // The descendant has all the properties the target needs; X and Label are copied, and Z has no
    // counterpart to go to.
    EXPECT_TRUE(point.assign(&point3));
    EXPECT_EQ(point.X, 3);
    EXPECT_EQ(point.Label, QStringLiteral("three"));
    TPoint3Item back;
    EXPECT_FALSE(back.assign(&point)) << "an ancestor's item";
    EXPECT_FALSE(point.assign(&other));
    EXPECT_FALSE(point.assign(nullptr));
    // Still 0 although point.X is 3 by now, so the refused assignment copied nothing on its way to
    // failing.
    EXPECT_EQ(back.X, 0);
}

TEST(Component, FindsOwnedComponentsByNameInAnyLetterCase)
{
    TComponent owner;
    auto* first = new TComponent(&owner);
    first->setName(QStringLiteral("Button1"));
    // Makes four children in all, of which components() lists three, in the order they were
    // created.
    new QObject(&owner); // owned but no component
    auto* second = new TComponent(&owner);
    second->setName(QStringLiteral("Label1"));
    auto* unnamed = new TComponent(&owner);
    EXPECT_EQ(owner.components(), (QList<TComponent*>{first, second, unnamed}));
    EXPECT_EQ(second->owner(), &owner);
    // The component name and Qt's object name are the same thing, so either can be used to find
    // it.
    EXPECT_EQ(second->objectName(), QStringLiteral("Label1"));
    EXPECT_EQ(owner.owner(), nullptr);

    EXPECT_EQ(owner.findComponent(u"label1"), second);
    EXPECT_EQ(owner.findComponent(u"BUTTON1"), first);
    EXPECT_EQ(owner.findComponent(u"Button"), nullptr);
    // An empty name finds nothing, although the owner does hold a component without a name.
    EXPECT_EQ(owner.findComponent(u""), nullptr);
    // Label1 is a sibling of first, and the search goes neither up to the owner nor across.
    EXPECT_EQ(first->findComponent(u"Label1"), nullptr) << "only the components it owns";
}

#include "CollectionTest.moc"
