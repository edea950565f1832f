#pragma once

// The logging settings file "ostel.json" in the folder "ostel" beside the executable: read once
// when the first logger is asked for, written on request.

namespace vorn {

class tLogCFG;

// For the program's start-up, before any logger is asked for: makes the folder "ostel" beside the
// executable and has the logging settings read from and written to its "ostel.json".
void initLogSettingsFile();

// What tLogCFG::Load and tLogCFG::Save do once initLogSettingsFile has run.
bool loadLogSettings(tLogCFG* settings);
bool saveLogSettings(tLogCFG* settings);

} // namespace vorn
