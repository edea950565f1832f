#pragma once

#include <QObject>

namespace vorn {

// The settings object over the front end's four library-wide flags. Its log switch also switches
// the loggers of the library's six classes.
class tVornJGlobalSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool log READ log WRITE setlog)
    Q_PROPERTY(bool logonlyExcluded READ logonlyExcluded WRITE setlogonlyexcluded)
    Q_PROPERTY(bool logEvents READ logEvents WRITE setlogevents)
    Q_PROPERTY(bool ExComps READ ExComps WRITE setExComps)
public:
    // setlog with the current VornJsonLog; the other fields from their flags.
    tVornJGlobalSettings();
    ~tVornJGlobalSettings() override;

    bool log() const { return Flog; }
    bool logonlyExcluded() const { return FlogonlyExcluded; }
    bool logEvents() const { return FlogEvents; }
    bool ExComps() const { return FExComps; }

    // Stores v in the field and VornJsonLog, switches the loggers of "VornPersistence",
    // "VornJSONWriter", "VornWriter", "VornReader", "VornJSONReader" and "tVornJOps" to v, and logs
    // "GlobalSEttings.setlog".
    void setlog(bool v);
    void setlogonlyexcluded(bool v);
    void setlogevents(bool v);
    void setExComps(bool v);

private:
    bool FExComps = false;
    bool FlogEvents = false;
    bool FlogonlyExcluded = false;
    bool Flog = false;
};

} // namespace vorn
