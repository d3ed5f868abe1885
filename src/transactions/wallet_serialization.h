// Two serialization helpers of the wallet's records of daemon answers: a
// transaction prefix as a named object, and a list of 32-byte hashes as a
// named array. Readers grow the list as hashes arrive; a keyed reader that
// lacks the element leaves the prefix as it was, or empties the list, and
// returns false.
#pragma once

#include <vector>

#include "common/string_view.h"
#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

class ISerializer;

bool serializeTransactionPrefixField(ISerializer& serializer, TransactionPrefix& prefix, common::StringView name);
bool serializeHashVector(ISerializer& serializer, std::vector<crypto::Hash>& hashes, common::StringView name);

}  // namespace cn
