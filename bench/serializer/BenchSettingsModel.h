/*
 * Models a settings object with two plain values and a list of entries, all reachable as Qt
 * properties. The MEMBER properties access their fields directly. The list is made once in the
 * root's constructor as its child, so loading fills that list in place instead of replacing it.
 */
#pragma once

#include "core/ValueTypes.h"
#include "rtl/GenericLists.h"

#include <QObject>
#include <QString>

namespace sbench {

class TSettingsEntry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool enable MEMBER enable)
    Q_PROPERTY(int port MEMBER port)
    Q_PROPERTY(double weight MEMBER weight)
    Q_PROPERTY(TDateTime changed MEMBER changed)
    Q_PROPERTY(TLevel level MEMBER level)
public:
    enum TLevel { lvLow, lvMid, lvHigh };
    Q_ENUM(TLevel)
    Q_INVOKABLE explicit TSettingsEntry(QObject* parent = nullptr) : QObject(parent) {}

    QString name;
    bool enable = false;
    int port = 0;
    double weight = 0;
    TDateTime changed;
    TLevel level = lvLow;
};

class TSettingsEntries : public vorn::TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectList<BenchSettings.TSettingsEntry>")
public:
    Q_INVOKABLE explicit TSettingsEntries(QObject* parent = nullptr) : TGenericObjectList(parent) {}
};

class TSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString server MEMBER server)
    Q_PROPERTY(int port MEMBER port)
    Q_PROPERTY(sbench::TSettingsEntries* entries READ entries WRITE setEntries)
public:
    Q_INVOKABLE explicit TSettings(QObject* parent = nullptr) : QObject(parent), m_entries(new TSettingsEntries(this)) {}
    TSettingsEntries* entries() const { return m_entries; }
    // Ignores its argument, so m_entries stays the list from the constructor; having a WRITE
    // function still makes the property writable to Qt.
    void setEntries(TSettingsEntries*) {}

    QString server;
    int port = 0;

private:
    TSettingsEntries* m_entries;
};

} // namespace sbench
