// Event handler methods: found by name, named back, and the handler values themselves.

#include "rtl/Events.h"

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Derives from QObject itself, so that its first method is the first one after QObject's.
class THandlerBase : public QObject {
    Q_OBJECT
public slots:
    // Must stay the first method declared here: its index equals the class's methodOffset(), so a
    // search that stops one step early would miss it.
    VORN_HANDLER void FirstClick(QObject*) { }
    void PlainSlot(QObject*) { }
};

// Adds a handler and an unmarked slot to the inherited ones, so that lookups can be tried from
// both the descendant and the ancestor.
class THandlerForm : public THandlerBase {
    Q_OBJECT
public slots:
    void Refresh() { }
    VORN_HANDLER void ButtonClick(QObject*) { }
};

// The signature must be in Qt's normalized form, such as "ButtonClick(QObject*)". Ancestors are
// searched too; an unknown signature gives index -1 and so an invalid method.
QMetaMethod methodOf(const QMetaObject& meta, const char* signature)
{
    return meta.method(meta.indexOfMethod(signature));
}

} // namespace

TEST(Events, HandlersFoundByNameInTheClassAndItsAncestors)
{
    const QMetaObject* base = &THandlerBase::staticMetaObject;
    const QMetaObject* form = &THandlerForm::staticMetaObject;
    // Names match in any letter case but only as a whole, so "Button" does not find ButtonClick.
    // The null class and the empty name must give an invalid method without failing.
    const struct {
        const QMetaObject* meta;
        const char* name;
        const char* found; // the method's own name, null when none is found
    } cases[] = {
        {form, "ButtonClick", "ButtonClick"},
        {form, "buttonCLICK", "ButtonClick"},
        {form, "FirstClick", "FirstClick"}, // the ancestor's, its class's first method
        {base, "firstclick", "FirstClick"},
        {base, "ButtonClick", nullptr}, // a descendant's
        {form, "PlainSlot", nullptr}, // no handler
        {form, "Refresh", nullptr},
        {form, "deleteLater", nullptr},
        {form, "Button", nullptr},
        {form, "", nullptr},
        {nullptr, "ButtonClick", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QMetaMethod m = findEventHandler(c.meta, QString::fromLatin1(c.name));
        // The rows that expect nothing end here, since an invalid method has no name to compare.
        if (!c.found) {
            EXPECT_FALSE(m.isValid()) << m.name().constData();
            continue;
        }
        ASSERT_TRUE(m.isValid());
        // Compares with the declared spelling: a search for "buttonCLICK" must come back as
        // "ButtonClick".
        EXPECT_EQ(m.name(), QByteArray(c.found));
        EXPECT_TRUE(isEventHandler(m));
    }
    EXPECT_FALSE(isEventHandler(QMetaMethod()));
    EXPECT_FALSE(isEventHandler(methodOf(*form, "PlainSlot(QObject*)")));
}

TEST(Events, HandlerNamesOnlyForHandlersOfTheClassOrItsAncestors)
{
    THandlerForm form;
    const QMetaMethod click = methodOf(THandlerForm::staticMetaObject, "ButtonClick(QObject*)");
    const QMetaMethod first = methodOf(THandlerForm::staticMetaObject, "FirstClick(QObject*)");
    const QMetaMethod plain = methodOf(THandlerForm::staticMetaObject, "PlainSlot(QObject*)");
    // Guards the table below: a misspelled signature would give an invalid method, and the rows
    // that expect an empty name would then pass for the wrong reason.
    ASSERT_TRUE(click.isValid() && first.isValid() && plain.isValid());
    // The object is the same form in every row, so the outcome hangs on the class passed in and on
    // the method. Seen from THandlerBase, FirstClick has a name and ButtonClick has none, even
    // though the form has both.
    const struct {
        const QMetaObject* meta;
        TMethod handler;
        const char* name;
    } cases[] = {
        {&THandlerForm::staticMetaObject, {&form, click}, "ButtonClick"},
        {&THandlerForm::staticMetaObject, {&form, first}, "FirstClick"},
        {&THandlerBase::staticMetaObject, {&form, first}, "FirstClick"},
        {&THandlerBase::staticMetaObject, {&form, click}, ""}, // a descendant's handler
        {&QObject::staticMetaObject, {&form, first}, ""},
        {&THandlerForm::staticMetaObject, {&form, plain}, ""}, // no handler
        {&THandlerForm::staticMetaObject, {&form, QMetaMethod()}, ""},
        {nullptr, {&form, click}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventHandlerName(c.meta, c.handler), QString::fromLatin1(c.name));
    }
}

TEST(Events, AHandlerValueIsAssignedWithAnObjectAndAMethodAndEqualInBoth)
{
    // Two objects of one class share their meta-methods, so a handler on other differs from the
    // same handler on form in the object alone.
    THandlerForm form, other;
    const QMetaMethod click = methodOf(THandlerForm::staticMetaObject, "ButtonClick(QObject*)");
    const QMetaMethod first = methodOf(THandlerForm::staticMetaObject, "FirstClick(QObject*)");
    // Both halves are needed: an object without a method, or a method without an object, counts as
    // unassigned.
    EXPECT_TRUE((TMethod{&form, click}).assigned());
    EXPECT_FALSE((TMethod{&form, QMetaMethod()}).assigned());
    EXPECT_FALSE((TMethod{nullptr, click}).assigned());
    EXPECT_FALSE(TMethod().assigned());

    // The comparisons change the object, then the method, then both, so an equality that looked at
    // one half only would fail one of them.
    const TMethod a{&form, click};
    EXPECT_TRUE(a == (TMethod{&form, click}));
    EXPECT_FALSE(a == (TMethod{&other, click}));
    EXPECT_FALSE(a == (TMethod{&form, first}));
    EXPECT_FALSE(a == (TMethod{&other, first}));
}

#include "EventsTest.moc"
