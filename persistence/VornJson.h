#pragma once

#include <QObject>
#include <QString>

#include <atomic>

namespace vorn {

class TVornjSON;
class tVornJGlobalSettings;

// The filter mode a save or load of the front end hands to the persistence.
enum tVornJMode {
    vornjDef = 0, // no path filter
    vornjEx = 1,  // the listed property paths are left out
    vornjInc = 2, // only the listed paths and the paths leading to them
};

// "vornjDef", "vornjEx" or "vornjInc".
QString tVornJModeName(tVornJMode mode);

// Library-wide flags, handed to every filtered save and load of the front end. VornJsonLog is true
// until the start-up (vornJsonUnitStart) switches it off: it is the trace switch, and when set the
// trace lines are also sent to the log.
extern std::atomic<bool> VornJsonLog;
extern std::atomic<bool> VornJsonLogOnlyExcluded;
extern std::atomic<bool> VornJsonLogEvents;
extern std::atomic<bool> VornJsonExComps;

// Delimiter of property paths when their parent paths are computed.
inline constexpr QChar dot = u'.';

// The registry of operations objects, made on first use; lives until the process ends.
TVornjSON* VornJson();

// The settings object over the four flags; null before vornJsonUnitStart.
tVornJGlobalSettings* vornjGlobals();

// The globals unit's start: a first settings object, whose creation switches the loggers of the
// library's six classes on (the logger registry and the logging settings are made and read here
// when they do not exist yet), then off.
void vornJsonGlobalsUnitStart();
// The front end unit's start: the registry VornJson and a second settings object replacing the
// first, which keeps those loggers off.
void vornJsonFrontEndUnitStart();
// Both, in that order.
void vornJsonUnitStart();

// The object's published properties as object-JSON text, through the object's operations object.
// Errors of the save reach the caller. Empty for a null object.
QString vornj(QObject* aobject);

// Reads j into aobject through a new operations object that lives for the call. Failures are
// logged; the answer is true unless an exception escapes the load, which catches them all.
bool vornjtoObject(const QString& j, QObject* aobject);

} // namespace vorn
