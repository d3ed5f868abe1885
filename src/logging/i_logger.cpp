/*
 * Defines the printed level names; their order must match the Level values 0 to 5.
 */
#include "logging/i_logger.h"

namespace logging {

const char* const LEVEL_NAMES[6] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};

}  // namespace logging
