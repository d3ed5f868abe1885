// The output record of the wallet engine's unlockedOutputs and fusion calls,
// as the transfers container defines it.
#pragma once

#include "transfers/i_transfers_container.h"
