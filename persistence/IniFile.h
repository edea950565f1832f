#pragma once

#include <QString>
#include <QStringList>

namespace vorn {

// A small INI file: "[section]" lines and "key=value" lines under them. Section and key names
// compare with letter case ignored, values are kept whole, and writing a key changes only that
// key's line (or adds one), leaving every other line as it was. Not a QSettings: that rewrites
// the whole file and encodes names and values its own way.
class IniFile {
public:
    // Reads the file when it exists (a byte-order mark selects the encoding, else the system code
    // page). Raises vorn::Exception when it exists but cannot be read.
    explicit IniFile(const QString& fileName);

    const QString& fileName() const { return m_fileName; }

    // Section names in file order, each once.
    QStringList sectionNames() const;
    bool sectionExists(const QString& section) const;
    // The value of key in section, blanks around it removed; def when there is none.
    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    // Sets key in section, adding the key or the section when missing. Raises vorn::Exception for a
    // section name holding "]", CR or LF, a key that is empty or holds "=", CR or LF, or a value
    // holding CR or LF: none of them could be read back.
    void writeString(const QString& section, const QString& key, const QString& value);

    // Writes the file as UTF-8 (replacing it whole only once the new text is complete). Raises
    // vorn::Exception when it cannot be written, e.g. in a folder that does not exist.
    void save() const;

private:
    // Index of the section's header line, -1 when missing.
    qsizetype findSection(const QString& section) const;
    // Index of the key's line in the section starting after header, -1 when missing.
    qsizetype findKey(qsizetype header, const QString& key) const;
    // One past the section's last line that is not blank (header + 1 when it has none).
    qsizetype sectionEnd(qsizetype header) const;

    QString m_fileName;
    QStringList m_lines;
    QString m_lineEnd = QStringLiteral("\r\n");
};

} // namespace vorn
