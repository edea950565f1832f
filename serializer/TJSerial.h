#pragma once

// Saving plain objects to JSON settings files and loading them back through the settings
// serializer, with the process-wide instance GSZ.

#include "rtl/TPersistent.h"
#include "serializer/JsonSerializer.h"
#include "serializer/SerializerOptions.h"

#include <QString>

#include <memory>

namespace vorn {

class TJSerial : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TJSerial(QObject* parent = nullptr);
    ~TJSerial() override;

    // Writes the object's compact plain JSON to the file; true when the file was written.
    // A serializer error reaches the caller.
    bool SaveObject(QObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions = nullptr);
    // The same, indented; the text is also handed back in aJS.
    bool SaveObjectGetJS(QObject* aobject, const QString& fn, QString& aJS, tSerializeroptions* aSerialOptions = nullptr);
    // Reads the file into the object; the compacted text read, or an empty text ("Could not load"
    // logged). A reading error reaches the caller.
    QString Loadobject(QObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions = nullptr);
    // Reads the text into the object; the compacted text, or an empty text for an empty J.
    QString LoadobjectJS(QObject* aobject, const QString& J, tSerializeroptions* aSerialOptions = nullptr);
    // The compacted text of the file, or an empty text.
    QString LoadJSFile(const QString& fn);
    // The object's escaped JSON, indented; empty on any failure.
    QString GetJS(QObject* aobject, tSerializeroptions* aSerialOptions = nullptr);
    // The object's compact plain JSON; empty on any failure.
    QString GetJSRaw(QObject* aobject, tSerializeroptions* aSerialOptions = nullptr);
    // A new options object (the caller owns it) for the object.
    std::unique_ptr<tSerializeroptions> makeso(QObject* aobject);
    // Fetches the URL with a GET and stores the body in the file on status 200. The body goes to
    // a temporary file that replaces afn only when complete.
    bool downloadfile(const QString& aURL, const QString& afn);
    // s with every double quote removed.
    QString Clean(const QString& s);

    // The text with all whitespace outside string literals removed: a string literal (double
    // quotes, backslash escapes inside) is kept as it stands. Linear in the length of the text.
    static QString Compact(const QString& s);

    QString WebRoot() const { return fwebroot; }
    void setWebRoot(const QString& v) { fwebroot = v; }
    bool UseWebLoad() const { return fUseWebLoad; }
    void setUseWebLoad(bool v) { fUseWebLoad = v; }

    TSerializeLevel soLevel = slPublishedProperty;
    // Options used when an operation is given none; not owned.
    tSerializeroptions* so = nullptr;

private:
    std::unique_ptr<TJsonSerializer> GetSz(tSerializeroptions* aSerialOptions);

    QString fwebroot;
    bool fUseWebLoad = false;
};

// The process's serializer facade.
TJSerial* GSZ();

// Writes s to fn as UTF-8 without a byte-order mark, whole or not at all, making missing folders;
// 0 on success, -1 on failure ("Stringtofile" logged).
int StringtoFile(const QString& s, const QString& fn);
// Reads the file into s (the encoding a byte-order mark names, else the system code page);
// 0 on success, -1 when the file does not exist, 2 when reading failed.
int StringFromFile(QString& s, const QString& fn);

} // namespace vorn
