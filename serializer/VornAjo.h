#pragma once

// Annotated JSON: pairs named "$" + field + "-" + kind say something about the pair "field" of the
// same object. "dtype" names a converter that rewrites the field's value, "order" moves the field,
// "hl" is a level that is only recorded. The processor keeps one info record per JSON value.

#include "json/JSONDocument.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

namespace vorn {

class tAJO;

class TAJStringOptions : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TAJStringOptions(QObject* parent = nullptr);
    ~TAJStringOptions() override;

    bool FEscChars = false;
    bool RemoveEsc = true;
    bool RemoveCommas = false;
    bool RemoveQuotes = false;
    int indent = 2;
};

// What is known of one JSON value: its annotations by Props key ("$" + field + "-" + kind).
class TAJInfo : public QObject {
    Q_OBJECT
    Q_PROPERTY(vorn::TJSONValue* jv READ jv)
    Q_PROPERTY(QMap<QString, QString> Props READ Props)
    Q_PROPERTY(bool prepared READ prepared)
    Q_PROPERTY(vorn::TAJStringOptions* StringOptions READ StringOptions)
public:
    explicit TAJInfo(QObject* parent = nullptr);
    ~TAJInfo() override;

    // The value described; owned when the record was made for a parsed text.
    TJSONValue* jv() const { return Fjv; }
    const QMap<QString, QString>& Props() const { return FProps; }
    bool prepared() const { return fprepared; }
    TAJStringOptions* StringOptions() const { return FStringOptions; }

    void AddProp(const QString& afield, const QString& aprop, const QString& avalue);
    QString Prop(const QString& afield, const QString& aprop) const;
    void dtype(const QString& afield, const QString& avalue);
    void hl(const QString& afield, int alevel);
    void hl1(const QString& afield);
    void hl2(const QString& afield);
    void hl3(const QString& afield);
    void Order(const QString& afield, int avalue);
    void hltop(const QString& afield, int apos);
    bool isHL(const QString& afield) const;
    // The recorded level, -1 when none or no integer.
    int getHL(const QString& afield) const;

    // Writes the recorded annotations into the value as string pairs.
    void prepare();
    // The value as indented text, escapes resolved unless StringOptions says otherwise; empty on
    // failure.
    QString jvString();
    // Resolves the escape sequences of a JSON text; \n becomes CRLF, \r nothing. Raises
    // "Invalid escape at position %d" (1-based) for a broken or unknown escape.
    static QString JSONUnescape(const QString& Source, const QString& CRLF);

private:
    friend class tAJO;
    void DoObject(TJSONObject* ajo);
    void DoArray(TJSONArray* aja);

    TJSONValue* Fjv = nullptr;
    std::unique_ptr<TJSONValue> fOwned;
    QMap<QString, QString> FProps;
    bool fprepared = false;
    TAJStringOptions* FStringOptions;
};

// A converter, registered by its name. Make converters with vorn::create<T>() so that init runs.
class tAJC : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
public:
    explicit tAJC(QObject* parent = nullptr);
    ~tAJC() override;

    // Runs init.
    void afterConstruction() { init(); }
    virtual void init();
    // The value that replaces jv; null leaves the field as it is. The base class converts nothing.
    virtual std::unique_ptr<TJSONValue> Convert(const TJSONValue* jv);

    QString name() const { return Fname; }
    // Stores the name and registers the converter under it (replacing an earlier one).
    void setName(const QString& Value);

private:
    QString Fname;
};

class tAJO : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool AutoDates MEMBER FAutoDates)
    Q_PROPERTY(tAJODateFormat fmtDates MEMBER FfmtDates)
    Q_PROPERTY(bool timeAgoDates MEMBER FtimeAgoDates)
    Q_PROPERTY(QObjectList infoList READ infoList)
public:
    enum tAJODateFormat { dfShort, dfLong };
    Q_ENUM(tAJODateFormat)

    Q_INVOKABLE explicit tAJO(QObject* parent = nullptr);
    ~tAJO() override;

    // The record of jv, made on first use; a record made here refers to jv without owning it.
    TAJInfo* joInfo(TJSONValue* jv);
    // The record of a value the processor takes over.
    TAJInfo* joInfo(std::unique_ptr<TJSONValue> jv);
    // Parses the text and answers the record of the result (the shared record of no value when
    // the text does not parse); null after an error ("joinfo" logged).
    TAJInfo* joInfo(const QString& aJson);
    // A record of the caller's own for the parsed text, kept out of infoList: no other caller can
    // reach or free it. Its jv is null when the text does not parse.
    std::unique_ptr<TAJInfo> ownInfo(const QString& aJson);
    // Drops a record and the value it owns. The one record of no value is shared and stays.
    void Remove(TAJInfo* info);
    // Number of records kept.
    int infoCount() const;
    // The records kept, in no particular order (each names its value as jv).
    QObjectList infoList() const;

    // The annotation pass over an object or an array of objects.
    void parse(TJSONValue* jv, bool noinfo);
    void ProcessAJC(TJSONValue* Origjv, TJSONObject* ajo, const TJSONPair& apair);
    void ProcessOrder(TJSONValue* Origjv, TJSONObject* ajo, const TJSONPair& apair);
    // The kind of an annotation name, '' when s is none.
    static QString isProp(const QString& s);
    // The field of an annotation name, '' when s is none.
    static QString propField(const QString& s);
    static tAJC* GetAJC(const QString& s);
    // A JSON array of objects as one object keyed by each element's namefield value.
    TAJInfo* ArraytoList(const QString& j, const QString& namefield);
    // Declared with no behaviour: null.
    TAJInfo* GetInfo(bool noRemove);

    tAJODateFormat fmtDates() const { return FfmtDates; }

private:
    void parseObject(TJSONValue* Origjv, TJSONObject* ajo, bool noinfo);
    void parseArray(TJSONValue* Origjv, TJSONArray* aja, bool noinfo);

    bool FAutoDates = false;
    tAJODateFormat FfmtDates = dfShort;
    bool FtimeAgoDates = false;
    mutable std::mutex m_lock;
    QHash<const TJSONValue*, TAJInfo*> FinfoList;
    bool Fparsed = false;
};

using tAJODateFormat = tAJO::tAJODateFormat;

// The process's processor.
tAJO* aJ();

// The registered converters by name (not owned).
QHash<QString, tAJC*>& ajcList();

} // namespace vorn

Q_DECLARE_METATYPE(vorn::TJSONValue*)
