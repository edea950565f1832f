/*
 * Supplies small object classes whose state is reachable through Qt's meta-object system. Values
 * are MEMBER properties, written straight into the fields, while nested objects are READ-only
 * properties created by their owner's constructor. Code that fills an object by property name
 * therefore has to work on the nested object already there. The invokable constructors allow
 * instances to be made from a meta-object alone.
 */
#pragma once

// Classes the front-end, saver and named-object tests write and read.

#include "persistence/TAO.h"
#include "persistence/taObjectList.h"
#include "rtl/TPersistent.h"

#include <QString>

namespace fetest {

class TPart : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(int b MEMBER b)
    Q_PROPERTY(QString c MEMBER c)
public:
    Q_INVOKABLE TPart() = default;
    int b = 0;
    QString c;
};

class TSample : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(double Ratio MEMBER Ratio)
    Q_PROPERTY(fetest::TPart* a READ a)
public:
    // The parent link makes the sample own the part: QObject deletes its children, so no
    // destructor is needed.
    Q_INVOKABLE TSample() { m_a = new TPart; m_a->setParent(this); }
    TPart* a() const { return m_a; }
    QString Name;
    int Count = 0;
    double Ratio = 0;

private:
    TPart* m_a;
};

// Shares names with TSample, under another class.
class TOther : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(int Count MEMBER Count)
public:
    Q_INVOKABLE TOther() = default;
    QString Name;
    int Count = 0;
};

// A named object with a value of its own.
class TSetting : public vorn::TAO {
    Q_OBJECT
    Q_PROPERTY(int Level MEMBER Level)
    Q_PROPERTY(QString Colour MEMBER Colour)
public:
    Q_INVOKABLE explicit TSetting(QObject* parent = nullptr)
        : TAO(parent)
    {
    }
    void AfterCreate() override { ++afterCreateCalls; }
    int Level = 0;
    QString Colour;
    // Has no Q_PROPERTY, so the count stays out of reach of code that walks the properties.
    int afterCreateCalls = 0;
};

class TRecord : public vorn::TAO {
    Q_OBJECT
    Q_PROPERTY(qint64 Size MEMBER Size)
public:
    Q_INVOKABLE explicit TRecord(QObject* parent = nullptr)
        : TAO(parent)
    {
    }
    qint64 Size = 0;
};

// A concrete subclass is needed because Q_OBJECT does not work in class templates. The class info
// attaches a name that differs from the C++ one and can be read from the meta-object.
class TRecordList : public vorn::taObjectList<TRecord> {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "taObjectList<Fe.Model.TRecord>")
public:
    Q_INVOKABLE explicit TRecordList(bool ownsObjects = true)
        : taObjectList<TRecord>(ownsObjects)
    {
    }
};

class TRecordHolder : public vorn::TAO {
    Q_OBJECT
    Q_PROPERTY(fetest::TRecordList* records READ records)
public:
    Q_INVOKABLE explicit TRecordHolder(QObject* parent = nullptr)
        : TAO(parent)
        , m_records(new TRecordList)
    {
        // Parenting takes this separate call. new TRecordList(this) would compile too, but the
        // pointer would turn into ownsObjects = true and the list would have no parent to delete
        // it.
        m_records->setParent(this);
    }
    TRecordList* records() const { return m_records; }

private:
    TRecordList* m_records;
};

namespace clash {
// A different class under the name of fetest::TRecord.
class TRecord : public vorn::TAO {
    Q_OBJECT
public:
    // The meta-object reports fetest::clash::TRecord here, so the two classes match only when the
    // namespace is dropped.
    Q_INVOKABLE explicit TRecord(QObject* parent = nullptr)
        : TAO(parent)
    {
    }
};
} // namespace clash

} // namespace fetest
