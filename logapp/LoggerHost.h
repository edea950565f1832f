#pragma once

#include "logging/LogTest.h"

namespace vorn {

// The loggers' source of the machine description (logInfo) and of the user's screen.
class tLogInfoHost : public tLogTestHost {
public:
    // SL of logInfo, gathered when it has not been yet (on the main thread only).
    QString infoLines() override;
    // Json of logInfo, gathered again.
    QString freshInfoJson() override;
    // A modal message box on the main thread of a widget application; false elsewhere.
    bool showMessage(const QString& text) override;
};

// Makes the loggers take the machine description from logInfo. Call once at start-up, after the
// description exists and before the global logger connects.
void installLoggerHost();

} // namespace vorn
