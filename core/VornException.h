#pragma once

#include <QString>
#include <exception>
#include <string>

namespace vorn {

// Base of every exception the system throws. Carries a message text; className() is the
// dynamic class name without namespace or enclosing class ("ECannotWriteName").
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    ~Exception() override;

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

    // Class name of the dynamic type, without qualification.
    QString className() const;

private:
    QString m_message;
    std::string m_utf8;
};

// Class name of any exception: vorn::Exception's own, else the demangled dynamic type
// without qualification ("runtime_error").
QString exceptionClassName(const std::exception& e);

// Message text of any exception.
QString exceptionMessage(const std::exception& e);

// Unqualified, demangled name of a C++ type ("vorn::X::EFoo" -> "EFoo").
QString unqualifiedTypeName(const std::type_info& type);

} // namespace vorn
