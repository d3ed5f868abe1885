/*
 * Forwards each call to the serialize overload for the value's type, with the value and name first
 * and the serializer last, and returns its result.
 */
#include "transactions/wallet_serialization.h"

#include "currency/core_serialization.h"
#include "serialization/i_serializer.h"

namespace cn {

bool serializeTransactionPrefixField(ISerializer& serializer, TransactionPrefix& prefix, common::StringView name) {
  return serialize(prefix, name, serializer);
}

bool serializeHashVector(ISerializer& serializer, std::vector<crypto::Hash>& hashes, common::StringView name) {
  return serialize(hashes, name, serializer);
}

}  // namespace cn
