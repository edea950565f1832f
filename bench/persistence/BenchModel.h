/*
 * Declares a small object tree for persistence work: a root with a title and a collection of
 * items, each item holding scalar, text, date, colour and enum values and one nested detail
 * object. The data members are exposed as Qt properties bound straight to the fields, so code that
 * knows only the meta-object can read and write them. The invokable constructors let such code
 * create the objects too.
 */
#pragma once

#include "rtl/TCollection.h"
#include "rtl/TPersistent.h"
#include "core/ValueTypes.h"

#include <QString>

namespace pbench {

class TBenchDetail : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Street MEMBER Street)
    Q_PROPERTY(int Number MEMBER Number)
    Q_PROPERTY(double Latitude MEMBER Latitude)
public:
    Q_INVOKABLE TBenchDetail() = default;
    QString Street;
    int Number = 0;
    double Latitude = 0;
};

class TBenchItem : public vorn::TCollectionItem {
    Q_OBJECT
public:
    enum TState { stNew, stOpen, stClosed };
    Q_ENUM(TState)

private:
    Q_PROPERTY(int Id MEMBER Id)
    Q_PROPERTY(qint64 Stamp MEMBER Stamp)
    Q_PROPERTY(double Price MEMBER Price)
    Q_PROPERTY(bool Active MEMBER Active)
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(QString Note MEMBER Note)
    Q_PROPERTY(TDateTime Made MEMBER Made)
    Q_PROPERTY(TColor Colour MEMBER Colour)
    Q_PROPERTY(TState State MEMBER State)
    Q_PROPERTY(int Quantity MEMBER Quantity)
    Q_PROPERTY(double Discount MEMBER Discount)
    Q_PROPERTY(TBenchDetail* Detail MEMBER Detail)

public:
    Q_INVOKABLE explicit TBenchItem(vorn::TCollection* collection = nullptr)
        : TCollectionItem(collection)
        , Detail(new TBenchDetail)
    {
        // Makes the item the owner, so the detail is deleted along with it.
        Detail->setParent(this);
    }
    int Id = 0;
    qint64 Stamp = 0;
    double Price = 0;
    bool Active = false;
    QString Name;
    QString Note;
    TDateTime Made{0};
    TColor Colour{0};
    TState State = stNew;
    int Quantity = 0;
    double Discount = 0;
    TBenchDetail* Detail;
};

class TBenchRoot : public vorn::TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Title MEMBER Title)
    Q_PROPERTY(vorn::TCollection* Items MEMBER Items)
public:
    // The collection receives the item class as a meta-object, and the root as its second
    // argument.
    Q_INVOKABLE TBenchRoot()
        : Items(new vorn::TCollection(&TBenchItem::staticMetaObject, this))
    {
    }
    QString Title;
    vorn::TCollection* Items;
};

} // namespace pbench
