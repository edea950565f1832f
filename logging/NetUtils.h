#pragma once

#include "rtl/TStringList.h"
#include "core/VornException.h"

#include <QString>

namespace vorn {

// An index outside a string list.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// The machine's host name and local addresses, and IPv4 range helpers. Lists are new and belong
// to the caller.
class tnw {
public:
    tnw() = delete;

    static QString GetHostName();
    // Local IPv4 addresses without "127.0.0.1" and "0.0.0.0"; with adot0 each as its ".0" range.
    static TStringList* getips(bool adot0);
    // Appends the addresses of getips, each range expanded to its 254 host addresses.
    static void GetAll(bool adot0, TStringList*& alist);
    // Every local address, IPv4 and IPv6.
    static TStringList* GetIPNew();
    // base.1 to base.254 of the range's first three parts.
    static TStringList* GetRange(const QString& arange);
    static bool IsRange(const QString& aip);
    // The address without its fourth part; EStringListError when it has fewer than four.
    static QString ChopLast(const QString& aip);
    // The address with its fourth part "0"; EStringListError when it has fewer than four.
    static QString dot0(const QString& aip);
};

} // namespace vorn
