/*
 * Implements the exception base and finds class names and messages for any std::exception. Names
 * come from the dynamic type through the C++ ABI demangler and are then cut to their last part.
 */
#include "VornException.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vorn {

// m_utf8 is built from the moved-in member, so m_message must stay declared before it.
Exception::Exception(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toStdString())
{
}

Exception::~Exception() = default;

QString Exception::className() const
{
    return unqualifiedTypeName(typeid(*this));
}

QString unqualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates with malloc, so the buffer must be released with free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
    // Template arguments may hold "::" themselves; cut only in front of them.
    const qsizetype angle = name.indexOf(u'<');
    const qsizetype searchEnd = angle < 0 ? name.size() : angle;
    // In "vorn::Box<std::string>" the search starts before "<" and leaves "Box<std::string>".
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"), searchEnd - 1);
    if (colon >= 0)
        name = name.mid(colon + 2);
    return name;
}

QString exceptionClassName(const std::exception& e)
{
    if (auto* ve = dynamic_cast<const Exception*>(&e))
        return ve->className();
    return unqualifiedTypeName(typeid(e));
}

QString exceptionMessage(const std::exception& e)
{
    if (auto* ve = dynamic_cast<const Exception*>(&e))
        return ve->message();
    return QString::fromUtf8(e.what());
}

} // namespace vorn
