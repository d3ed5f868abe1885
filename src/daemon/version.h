// The program's name and version as it prints and announces them.
#pragma once

namespace cn {

// The short name in output ("morvantisv" + " v" + version).
extern const char* const PROGRAM_SHORT_NAME;
// "1.0.9".
extern const char* const PROJECT_VERSION;
// "1.0.9.MorvantisV(1.0.9-g" + seven hex digits of the source revision + ")".
extern const char* const PROJECT_VERSION_LONG;

}  // namespace cn
