/*
 * Checks the registry that finds and makes QObject classes by name, and the helpers that read
 * published properties, class infos and exception names. Small classes declared here supply the
 * cases: a base with a derived class, a name set through class info, two classes with the same
 * short name and one that is never registered. The registry is one object for the whole process
 * and keeps what a test registers, so each test registers the classes it needs itself and relies
 * on a repeated registration being harmless. The included .moc file holds the meta objects that
 * all of this works on.
 */
#include "core/ClassRegistry.h"
#include "core/Properties.h"
#include "core/ValueTypes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace regtest {

// Its class infos are the data for the attribute tests. NotPublished takes Hidden out of the
// published properties, and JsonIgnore holds two names in one text, separated by a comma and a
// space.
class TShape : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Width MEMBER m_width)
    Q_PROPERTY(QString Caption MEMBER m_caption)
    Q_PROPERTY(int Hidden MEMBER m_hidden)
    Q_CLASSINFO("NotPublished", "Hidden")
    Q_CLASSINFO("JsonIgnore", "Caption, Width")
public:
    Q_INVOKABLE TShape() = default;
    // Records the class name seen from the finished object. Called from the TShape constructor it
    // would give "TShape" for a TCircle too, as the derived part does not exist yet at that point.
    virtual void afterConstruction() { seenClass = vorn::vornClassName(this); }
    QString seenClass;
    int m_width = 0;
    QString m_caption;
    int m_hidden = 0;
};

class TCircle : public TShape {
    Q_OBJECT
    Q_PROPERTY(double Radius MEMBER m_radius)
    Q_PROPERTY(TDateTime Made MEMBER m_made)
public:
    Q_INVOKABLE TCircle() = default;
    double m_radius = 0;
    TDateTime m_made;
};

// Stands for a class whose registered name cannot be a C++ class name: the class info supplies the
// one with angle brackets.
class TGenericList : public QObject {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "taObjectList<TCircle>")
public:
    Q_INVOKABLE TGenericList() = default;
};

// Inherits the class info through its meta object but must not take over the name, or it would
// clash with its base in the registry.
class TDerivedList : public TGenericList {
    Q_OBJECT
public:
    Q_INVOKABLE TDerivedList() = default;
};

// Its name holds both ends of the alphabet.
class TMaze : public TShape {
    Q_OBJECT
public:
    Q_INVOKABLE TMaze() = default;
    // Tells which factory made the object.
    QString madeBy;
};

// Never registered; its after-construction step is reached through its meta object.
class TUnlisted : public TShape {
    Q_OBJECT
public:
    Q_INVOKABLE TUnlisted() = default;
    // Invokable, unlike in TShape, so the step can be called by name when only the meta object is
    // known.
    Q_INVOKABLE void afterConstruction() override { TShape::afterConstruction(); }
};

namespace other {
// Differs from regtest::TShape only by its namespace, which the registry drops, so the two compete
// for one name.
class TShape : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE TShape() = default;
};
} // namespace other

class EInner : public vorn::Exception {
public:
    using vorn::Exception::Exception;
};

} // namespace regtest

using namespace regtest;
using vorn::ClassRegistry;

TEST(ClassRegistry, NamesDropNamespacesAndHonourTheClassInfo)
{
    EXPECT_EQ(vorn::vornClassName(&TCircle::staticMetaObject), QStringLiteral("TCircle"));
    EXPECT_EQ(vorn::vornClassName(&TGenericList::staticMetaObject), QStringLiteral("taObjectList<TCircle>"));
    // The class info names only the class that declares it.
    EXPECT_EQ(vorn::vornClassName(&TDerivedList::staticMetaObject), QStringLiteral("TDerivedList"));
}

TEST(ClassRegistry, RegistersFindsAndRefusesATakenName)
{
    ClassRegistry& r = ClassRegistry::instance();
    // Registers the class under "TShape", the name without its namespace.
    r.registerClass<TShape>();
    r.registerClass<TShape>(); // again: nothing changes
    EXPECT_EQ(r.findClass(u"TShape"), &TShape::staticMetaObject);
    EXPECT_EQ(r.findClass(u"tshape"), &TShape::staticMetaObject);
    EXPECT_EQ(r.findClass(u"TNoSuchClass"), nullptr);
    try {
        // Has to throw. If it returns, FAIL() ends the test, since the handler below would
        // otherwise simply be skipped.
        r.registerClass<other::TShape>();
        FAIL() << "a second class under a taken name was accepted";
    } catch (const vorn::EFilerError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("A class named TShape already exists"));
        EXPECT_EQ(e.className(), QStringLiteral("EFilerError"));
    }
    EXPECT_EQ(r.createObject(u"TNoSuchClass"), nullptr);
}

TEST(ClassRegistry, NamesCompareWithoutLetterCaseFromAToZ)
{
    ClassRegistry& r = ClassRegistry::instance();
    // Makes a factory that marks its objects with the given text. The inner lambda keeps only the
    // pointer, which is enough because string literals last as long as the program.
    const auto madeBy = [](const char* factory) {
        return [factory] {
            TMaze* maze = vorn::create<TMaze>();
            maze->madeBy = QLatin1String(factory);
            return static_cast<QObject*>(maze);
        };
    };
    r.registerClass(&TMaze::staticMetaObject, madeBy("first"));
    r.registerClass(&TMaze::staticMetaObject, madeBy("second")); // again: the first factory stays
    // A and Z are the limits of the range in which case is ignored, so a comparison that leaves
    // out either end fails on one of these spellings.
    for (const char16_t* name : {u"TMaze", u"TMAZE", u"tmaze", u"tMaZe"}) {
        EXPECT_EQ(r.findClass(name), &TMaze::staticMetaObject) << QString::fromUtf16(name).toStdString();
        EXPECT_TRUE(r.makerOf(name)) << QString::fromUtf16(name).toStdString();
    }
    // One letter more is another name: the whole name has to match, not just its beginning.
    EXPECT_FALSE(r.makerOf(u"TMazes"));
    // The caller owns the new object, here through the unique_ptr.
    std::unique_ptr<QObject> o(r.createObject(u"TMAZE"));
    ASSERT_NE(qobject_cast<TMaze*>(o.get()), nullptr);
    EXPECT_EQ(qobject_cast<TMaze*>(o.get())->madeBy, QStringLiteral("first"));
}

// createInstance makes a registered class through its factory and any other through its
// constructor; createObject by meta object makes only the registered class itself.
TEST(ClassRegistry, InstancesOfRegisteredAndOtherClasses)
{
    ClassRegistry& r = ClassRegistry::instance();
    r.registerClass<TShape>();
    r.registerClass<TCircle>();
    std::unique_ptr<QObject> circle(vorn::createInstance(&TCircle::staticMetaObject));
    ASSERT_NE(qobject_cast<TCircle*>(circle.get()), nullptr);
    EXPECT_EQ(qobject_cast<TCircle*>(circle.get())->seenClass, QStringLiteral("TCircle"));

    EXPECT_FALSE(r.isRegistered(&TUnlisted::staticMetaObject));
    // With no factory to use, the object comes from the invokable constructor, and seenClass shows
    // that the after-construction step ran as well.
    std::unique_ptr<QObject> unlisted(vorn::createInstance(&TUnlisted::staticMetaObject));
    ASSERT_NE(qobject_cast<TUnlisted*>(unlisted.get()), nullptr);
    EXPECT_EQ(qobject_cast<TUnlisted*>(unlisted.get())->seenClass, QStringLiteral("TUnlisted"));
    EXPECT_EQ(r.createObject(&TUnlisted::staticMetaObject), nullptr);
    EXPECT_EQ(vorn::createInstance(nullptr), nullptr);

    // Another class under a registered name is not that class.
    EXPECT_FALSE(r.isRegistered(&other::TShape::staticMetaObject));
    EXPECT_EQ(r.createObject(&other::TShape::staticMetaObject), nullptr);
    std::unique_ptr<QObject> shape(r.createObject(&TShape::staticMetaObject));
    // Compares the exact meta object; a qobject_cast would also accept a derived class. The test
    // for null keeps a failed creation from crashing the program.
    EXPECT_EQ(shape ? shape->metaObject() : nullptr, &TShape::staticMetaObject);
}

TEST(ClassRegistry, InheritsFromItselfAndItsAncestors)
{
    EXPECT_TRUE(vorn::inheritsFrom(&TCircle::staticMetaObject, &TCircle::staticMetaObject));
    EXPECT_TRUE(vorn::inheritsFrom(&TCircle::staticMetaObject, &TShape::staticMetaObject));
    EXPECT_TRUE(vorn::inheritsFrom(&TCircle::staticMetaObject, &QObject::staticMetaObject));
    // The order of the arguments matters: the class comes first, the supposed ancestor second.
    EXPECT_FALSE(vorn::inheritsFrom(&TShape::staticMetaObject, &TCircle::staticMetaObject));
    EXPECT_FALSE(vorn::inheritsFrom(&other::TShape::staticMetaObject, &TShape::staticMetaObject));
    EXPECT_FALSE(vorn::inheritsFrom(nullptr, &TShape::staticMetaObject));
}

TEST(ClassRegistry, FactoriesRunTheAfterConstructionStepOnTheDerivedClass)
{
    ClassRegistry& r = ClassRegistry::instance();
    r.registerClass<TCircle>();
    std::unique_ptr<QObject> o(r.createObject(u"TCircle"));
    auto* circle = qobject_cast<TCircle*>(o.get());
    ASSERT_NE(circle, nullptr);
    EXPECT_EQ(circle->seenClass, QStringLiteral("TCircle"));

    // A class registered by meta object alone is made through its invokable constructor.
    r.registerClass(&TDerivedList::staticMetaObject);
    std::unique_ptr<QObject> l(r.createObject(u"TDerivedList"));
    EXPECT_NE(qobject_cast<TDerivedList*>(l.get()), nullptr);
}

TEST(ClassRegistry, ConcurrentRegistrationKeepsOneClassPerName)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        // The thread's number is captured by value because the loop goes on changing i. Four
        // threads register through the template and four by meta object, all for the same class.
        threads.emplace_back([&, i] {
            try {
                if (i % 2)
                    ClassRegistry::instance().registerClass<TGenericList>();
                else
                    ClassRegistry::instance().registerClass(&TGenericList::staticMetaObject);
            } catch (...) {
                // An exception that leaves a thread's function ends the whole program, so it is
                // counted here and checked after the join.
                ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ClassRegistry::instance().findClass(u"taObjectList<TCircle>"), &TGenericList::staticMetaObject);
}

TEST(Properties, PublishedInDeclaredOrderBaseFirst)
{
    // Width and Caption come from TShape, then Radius and Made from TCircle. Hidden is left out by
    // its class info, and so is objectName, which QObject itself declares.
    const auto& props = vorn::publishedProperties(&TCircle::staticMetaObject);
    QStringList names;
    for (const QMetaProperty& p : props)
        names << QString::fromLatin1(p.name());
    EXPECT_EQ(names, (QStringList{"Width", "Caption", "Radius", "Made"}));
    // Names are found without regard to case, but the property returned keeps its declared
    // spelling: "width" finds "Width".
    EXPECT_STREQ(vorn::findProperty(&TCircle::staticMetaObject, u"made").typeName(), "TDateTime");
    EXPECT_TRUE(vorn::findProperty(&TCircle::staticMetaObject, u"RADIUS").isValid());
    EXPECT_STREQ(vorn::findProperty(&TCircle::staticMetaObject, u"width").name(), "Width"); // the first
    EXPECT_FALSE(vorn::findProperty(&TCircle::staticMetaObject, u"objectName").isValid());
    EXPECT_FALSE(vorn::findProperty(&TCircle::staticMetaObject, u"Hidden").isValid());
}

TEST(Properties, AttributesAreReadFromClassInfo)
{
    // Asked of TCircle although TShape declares the class info, so attributes reach derived
    // classes.
    EXPECT_TRUE(vorn::hasAttribute(&TCircle::staticMetaObject, "JsonIgnore", u"Width"));
    // Caption is the first name in "Caption, Width" and Width the second, so both parts of the
    // list are read, again without regard to case.
    EXPECT_TRUE(vorn::hasAttribute(&TCircle::staticMetaObject, "JsonIgnore", u"caption"));
    EXPECT_FALSE(vorn::hasAttribute(&TCircle::staticMetaObject, "JsonIgnore", u"Radius"));
    EXPECT_EQ(vorn::attributeTargets(&TShape::staticMetaObject, "TW"), QStringList());
}

TEST(Exceptions, ClassNameIsUnqualified)
{
    EInner e(QStringLiteral("boom"));
    EXPECT_EQ(e.className(), QStringLiteral("EInner"));
    EXPECT_EQ(vorn::exceptionClassName(e), QStringLiteral("EInner"));
    EXPECT_EQ(vorn::exceptionMessage(e), QStringLiteral("boom"));
    // A standard exception has no className(), so its name comes from the type, with std::
    // dropped.
    std::runtime_error re("plain");
    EXPECT_EQ(vorn::exceptionClassName(re), QStringLiteral("runtime_error"));
}

#include "ClassRegistryTest.moc"
