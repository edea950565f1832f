#pragma once

#include "TPersistent.h"

#include <QStringList>

namespace vorn {

// A list of strings with the text forms the formats use: Text (lines) and CommaText.
class TStrings : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TStrings(QObject* parent = nullptr);
    ~TStrings() override;

    qsizetype count() const { return m_items.size(); }
    const QString& at(qsizetype i) const { return m_items.at(i); }
    void set(qsizetype i, const QString& s) { m_items[i] = s; }
    void add(const QString& s) { m_items.append(s); }
    void insert(qsizetype i, const QString& s)
    {
        m_items.insert(i, s);
        if (i < m_objects.size())
            m_objects.insert(i, nullptr);
    }
    void removeAt(qsizetype i)
    {
        m_items.removeAt(i);
        if (i < m_objects.size())
            m_objects.removeAt(i);
    }
    void clear()
    {
        m_items.clear();
        m_objects.clear();
    }
    qsizetype indexOf(const QString& s) const; // letter case ignored
    bool isEmpty() const { return m_items.isEmpty(); }

    const QStringList& items() const { return m_items; }
    void setItems(const QStringList& items)
    {
        m_items = items;
        m_objects.clear();
    }

    // The object attached to line i, null when none; not owned. The lines' operations keep
    // the attached objects in step.
    QObject* objectAt(qsizetype i) const { return i < m_objects.size() ? m_objects.at(i) : nullptr; }
    void setObject(qsizetype i, QObject* object);
    void addObject(const QString& s, QObject* object);

    // Lines joined with CR LF, each line ended by CR LF; setting splits on CR LF, LF or CR.
    QString text() const;
    void setText(const QString& text);

    // Items joined by ",", an item quoted with '"' (inner quotes doubled) when it holds a blank,
    // a control character, a comma or a quote. Setting splits on commas and blanks outside quotes.
    QString commaText() const;
    void setCommaText(const QString& text);

    // "name=value" items.
    QString name(qsizetype i) const;
    QString value(const QString& name) const;
    qsizetype indexOfName(const QString& name) const;
    void setValue(const QString& name, const QString& value);

    bool assign(const TPersistent* source) override;

private:
    QStringList m_items;
    QList<QObject*> m_objects; // may be shorter than m_items; missing entries are null
};

class TStringList : public TStrings {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TStringList(QObject* parent = nullptr);
    ~TStringList() override;
};

} // namespace vorn
