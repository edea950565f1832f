// The plain list and the generic object list and dictionary: what they own and free.

#include "rtl/GenericLists.h"
#include "rtl/TList.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Objects a keeper owns unless a list frees them first; guards tell which ones are gone.
struct Objects {
    // Takes the objects that no list has freed. A child that is deleted earlier leaves its parent
    // by itself, so nothing is freed twice.
    QObject keeper;
    // A QPointer turns null when its object is destroyed, which lets a test ask about an object
    // without touching freed memory.
    QList<QPointer<QObject>> guards;

    QObject* make()
    {
        auto* o = new QObject(&keeper);
        // The place of a guard is the order of making, and the expected lists of true and false in
        // the tests rely on it.
        guards.append(o);
        return o;
    }
    // Which of the made objects still live, in the order they were made.
    QList<bool> alive() const
    {
        QList<bool> out;
        for (const QPointer<QObject>& g : guards)
            out.append(!g.isNull());
        return out;
    }
};

} // namespace

TEST(PlainList, FreesOnlyTheItemsItWasGivenToOwn)
{
    Objects o;
    QObject* referred = o.make();
    QObject* owned = o.make();
    {
        TList list;
        list.add(referred);
        // A null entry marked as owned keeps its place like any other, and clear() must cope with
        // it when it frees the owned items.
        list.add(nullptr, true);
        list.add(owned, true);
        list.add(nullptr);
        EXPECT_EQ(list.items(), (QList<QObject*>{referred, nullptr, owned, nullptr}));
        EXPECT_EQ(referred->parent(), &o.keeper) << "an item is only referred to by default";
        // Ownership is held as the Qt parent: the added object moves from the keeper to the list.
        EXPECT_EQ(owned->parent(), &list);
        list.clear();
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(o.alive(), (QList<bool>{true, false}));

        // The third object made, and the only owned one left in the list when the scope closes.
        // The referred one is added again to show that the list's end spares it just as clear()
        // did.
        QObject* ownedAtTheEnd = o.make();
        list.add(ownedAtTheEnd, true);
        list.add(referred);
    }
    EXPECT_EQ(o.alive(), (QList<bool>{true, false, false})) << "freeing the list frees what it owns";
}

TEST(GenericObjectList, OwnsItsObjectsUnlessToldNot)
{
    Objects o;
    {
        TGenericObjectList list;
        EXPECT_TRUE(list.ownsObjects());
        list.add(o.make());
        list.add(o.make());
        list.clear();
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(o.alive(), (QList<bool>{false, false}));

        // This one is never cleared, so only the list's own destruction can free it.
        list.add(o.make());
    }
    EXPECT_EQ(o.alive(), (QList<bool>{false, false, false}));
    {
        TGenericObjectList list;
        // Switched off while the list is still empty, so both objects below come in unowned. One
        // leaves through clear() and the other through the list's end.
        list.setOwnsObjects(false);
        list.add(o.make());
        list.clear();
        list.add(o.make());
    }
    // The first three belong to the owning list above; the last two outlived theirs and are left
    // to the keeper.
    EXPECT_EQ(o.alive(), (QList<bool>{false, false, false, true, true}));
}

TEST(GenericObjectDictionary, KeepsTheOrderOfInsertionAndFreesReplacedValuesItOwns)
{
    Objects o;
    {
        TGenericObjectDictionary d;
        EXPECT_TRUE(d.ownsValues());
        QObject* a = o.make();
        QObject* b = o.make();
        d.addOrSetValue(QStringLiteral("a"), a);
        d.addOrSetValue(QStringLiteral("b"), b);
        EXPECT_EQ(d.value(QStringLiteral("a")), a);
        EXPECT_EQ(d.value(QStringLiteral("b")), b);
        EXPECT_EQ(d.value(QStringLiteral("A")), nullptr) << "keys keep their letter case";
        EXPECT_EQ(d.value(QStringLiteral("c")), nullptr);

        // Freeing the old value before comparing it with the new one would leave a dangling
        // pointer under this key.
        d.addOrSetValue(QStringLiteral("a"), a); // the same value again: kept
        QObject* b2 = o.make();
        d.addOrSetValue(QStringLiteral("b"), b2); // replaced: freed
        // In order of making: a kept, b freed by its replacement, b2 alive.
        EXPECT_EQ(o.alive(), (QList<bool>{true, false, true}));
        EXPECT_EQ(d.count(), 2);
        // A replaced value stays at its key's old place, so b2 is second and not added as a third
        // entry.
        EXPECT_EQ(d.entries(), (QList<QPair<QString, QObject*>>{{"a", a}, {"b", b2}}));
        EXPECT_EQ(d.value(QStringLiteral("a")), a);
        EXPECT_EQ(d.value(QStringLiteral("b")), b2);
    }
    EXPECT_EQ(o.alive(), (QList<bool>{false, false, false}));
    {
        TGenericObjectDictionary d;
        // Without ownership, neither replacing the first value, nor clear(), nor the end of the
        // dictionary may free anything, which gives the three trues at the end.
        d.setOwnsValues(false);
        d.addOrSetValue(QStringLiteral("a"), o.make());
        d.addOrSetValue(QStringLiteral("a"), o.make());
        d.clear();
        EXPECT_EQ(d.count(), 0);
        EXPECT_EQ(d.value(QStringLiteral("a")), nullptr);
        d.addOrSetValue(QStringLiteral("b"), o.make());
    }
    EXPECT_EQ(o.alive(), (QList<bool>{false, false, false, true, true, true}));
}
