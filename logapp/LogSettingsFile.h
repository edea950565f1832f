#pragma once

// The logging settings file "ostel.json" in the folder "ostel" beside the executable: read once
// when the first logger is asked for, written on request.

namespace vorn {

class tLogCFG;

// Has the logging settings read from and written to "ostel/ostel.json". Call before the first
// logger is asked for: that first use makes the settings and reads the file.
void useLogSettingsFile();

// What tLogCFG::Load and tLogCFG::Save do once useLogSettingsFile has run. A failed load reports
// nothing of its own.
bool loadLogSettings(tLogCFG* settings);
bool saveLogSettings(tLogCFG* settings);

} // namespace vorn
