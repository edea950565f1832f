/*
 * Keeps an INI file as a list of text lines and answers every request by searching those lines,
 * with no parsed copy beside them. Reading and writing a key both go through findSection and then
 * findKey, which use headerName and keyLine to recognise a line. Changes stay in memory until save
 * writes all the lines out.
 */
#include "persistence/IniFile.h"

#include "core/VornException.h"
#include "persistence/TextFiles.h"

#include <QFileInfo>

namespace vorn {

namespace {

// The name of a "[name]" line, or nothing.
bool headerName(const QString& line, QString* name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return false;
    // The first "]" ends the name and the rest of the line is ignored, so "[ Main ] x" names
    // "Main".
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

// The key and value of a "key=value" line.
bool keyLine(const QString& line, QString* key, QString* value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'['))
        return false;
    // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c". The value pointer may
    // be null when just the key matters.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    *key = line.left(eq).trimmed();
    if (value)
        *value = line.mid(eq + 1).trimmed();
    return true;
}

bool hasLineBreak(const QString& s)
{
    return s.contains(u'\r') || s.contains(u'\n');
}

} // namespace

IniFile::IniFile(const QString& fileName)
    : m_fileName(fileName)
{
    // A missing file is no error: the object starts without lines, and save can create the file.
    if (!QFileInfo(fileName).isFile())
        return;
    const QString text = readTextFile(fileName);
    // One CR LF anywhere selects CR LF for the whole file; text without any LF keeps the default.
    // save puts this ending after every line.
    if (text.contains(QLatin1String("\r\n")))
        m_lineEnd = QStringLiteral("\r\n");
    else if (text.contains(u'\n'))
        m_lineEnd = QStringLiteral("\n");
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            m_lines.append(text.mid(start, i - start));
            // CR LF counts as one break; a lone CR or LF is a break too.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // A last line without a break is kept, while a final break adds no empty line.
    if (start < n)
        m_lines.append(text.mid(start));
}

QStringList IniFile::sectionNames() const
{
    QStringList out;
    QString name;
    for (const QString& line : m_lines) {
        if (headerName(line, &name) && !out.contains(name, Qt::CaseInsensitive))
            out.append(name);
    }
    return out;
}

bool IniFile::sectionExists(const QString& section) const
{
    return findSection(section) >= 0;
}

// The first matching header wins, so keys under a later section of the same name are not found.
qsizetype IniFile::findSection(const QString& section) const
{
    QString name;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (headerName(m_lines[i], &name) && name.compare(section.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::findKey(qsizetype header, const QString& key) const
{
    QString name, k;
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        if (headerName(m_lines[i], &name))
            return -1;
        if (keyLine(m_lines[i], &k, nullptr) && k.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Leaves trailing blank lines out, so a new key lands above the gap before the next section. For
// "[a]", "x=1", "", "[b]" and header 0 the result is 2, the index of the blank line.
qsizetype IniFile::sectionEnd(qsizetype header) const
{
    qsizetype end = header + 1;
    QString name;
    for (qsizetype i = header + 1; i < m_lines.size(); ++i) {
        if (headerName(m_lines[i], &name))
            break;
        if (!m_lines[i].trimmed().isEmpty())
            end = i + 1;
    }
    return end;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return def;
    const qsizetype at = findKey(header, key);
    if (at < 0)
        return def;
    QString k, value;
    keyLine(m_lines[at], &k, &value);
    return value;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // All checks run before the first change, so a refused call leaves the lines untouched.
    if (section.contains(u']') || hasLineBreak(section))
        throw Exception(QStringLiteral("Invalid section name \"%1\"").arg(section));
    if (key.trimmed().isEmpty() || key.contains(u'=') || hasLineBreak(key))
        throw Exception(QStringLiteral("Invalid key name \"%1\"").arg(key));
    if (hasLineBreak(value))
        throw Exception(QStringLiteral("A value of key \"%1\" cannot hold a line break").arg(key));
    const qsizetype header = findSection(section);
    if (header < 0) {
        m_lines.append(u'[' + section + u']');
        m_lines.append(key + u'=' + value);
        return;
    }
    const qsizetype at = findKey(header, key);
    if (at >= 0) {
        const QString& line = m_lines[at];
        // Keeps the text up to and including "=", with its indentation and spelling: "  Key = old"
        // becomes "  Key =new".
        m_lines[at] = line.left(line.indexOf(u'=') + 1) + value;
        return;
    }
    m_lines.insert(sectionEnd(header), key + u'=' + value);
}

void IniFile::save() const
{
    QString text;
    for (const QString& line : m_lines) {
        text += line;
        text += m_lineEnd;
    }
    try {
        writeTextFile(m_fileName, text);
    } catch (const Exception&) {
        throw Exception(QStringLiteral("Unable to write to %1").arg(m_fileName));
    }
}

} // namespace vorn
