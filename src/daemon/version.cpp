#include "daemon/version.h"

// The build passes the revision of the tree it was configured from.
#ifndef QOVA_SOURCE_REVISION
#define QOVA_SOURCE_REVISION "0000000"
#endif

namespace cn {

const char* const PROGRAM_SHORT_NAME = "morvantisv";
const char* const PROJECT_VERSION = "1.0.9";
const char* const PROJECT_VERSION_LONG = "1.0.9.MorvantisV(1.0.9-g" QOVA_SOURCE_REVISION ")";

}  // namespace cn
