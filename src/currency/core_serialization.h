// Serialize operations of the ledger types over cn::ISerializer: one function
// per type that reads or writes according to the serializer's direction, so
// the binary, key-value and JSON encodings all come from the same code.
//
// Failures throw std::runtime_error ("Wrong transaction version", "Wrong major
// version", "Unknown variant tag", "Serialization error: unexpected
// signatures size", "Serialization error: signatures are not expected"); the
// stream and serializer errors pass through. A value being read is left partly
// filled by a throw. Vectors grow as their elements arrive, so an announced
// count never sizes an allocation by itself.
#pragma once

#include "common/string_view.h"
#include "currency/core_types.h"
#include "serialization/i_serializer.h"

namespace cn {

inline bool isReading(const ISerializer& serializer) {
  return serializer.direction() == SerializerDirection::Input;
}

}  // namespace cn

// 32- and 64-byte values: the raw blob form at full width, no length. They
// live beside their types so that serializer(hash, "name") finds them from
// any namespace; cn::serialize names the same functions.
namespace crypto {
bool serialize(Hash& value, common::StringView name, cn::ISerializer& serializer);
bool serialize(PublicKey& value, common::StringView name, cn::ISerializer& serializer);
bool serialize(SecretKey& value, common::StringView name, cn::ISerializer& serializer);
bool serialize(KeyImage& value, common::StringView name, cn::ISerializer& serializer);
bool serialize(KeyDerivation& value, common::StringView name, cn::ISerializer& serializer);
bool serialize(Signature& value, common::StringView name, cn::ISerializer& serializer);
}  // namespace crypto

namespace cn {

using crypto::serialize;

void serialize(BaseInput& value, ISerializer& serializer);
void serialize(KeyInput& value, ISerializer& serializer);
void serialize(MultisignatureInput& value, ISerializer& serializer);
// {"type": one tag byte, "value": the alternative}
void serialize(TransactionInput& value, ISerializer& serializer);

void serialize(KeyOutput& value, ISerializer& serializer);
void serialize(MultisignatureOutput& value, ISerializer& serializer);
// {"type": one tag byte, "data": the alternative}
void serialize(TransactionOutputTarget& value, ISerializer& serializer);
void serialize(TransactionOutput& value, ISerializer& serializer);

void serialize(TransactionPrefix& value, ISerializer& serializer);
// The prefix, then each input's signatures back to back with no count.
void serialize(Transaction& value, ISerializer& serializer);
void serialize(BlockHeader& value, ISerializer& serializer);
void serialize(Block& value, ISerializer& serializer);
void serialize(AccountPublicAddress& value, ISerializer& serializer);

// Named members: enterObject(name), the fields, leaveObject(); false (value
// untouched) when a keyed reader lacks the member.
bool serialize(BaseInput& value, common::StringView name, ISerializer& serializer);
bool serialize(KeyInput& value, common::StringView name, ISerializer& serializer);
bool serialize(MultisignatureInput& value, common::StringView name, ISerializer& serializer);
bool serialize(TransactionInput& value, common::StringView name, ISerializer& serializer);
bool serialize(KeyOutput& value, common::StringView name, ISerializer& serializer);
bool serialize(MultisignatureOutput& value, common::StringView name, ISerializer& serializer);
bool serialize(TransactionOutputTarget& value, common::StringView name, ISerializer& serializer);
bool serialize(TransactionOutput& value, common::StringView name, ISerializer& serializer);
bool serialize(TransactionPrefix& value, common::StringView name, ISerializer& serializer);
bool serialize(Transaction& value, common::StringView name, ISerializer& serializer);
bool serialize(BlockHeader& value, common::StringView name, ISerializer& serializer);
bool serialize(Block& value, common::StringView name, ISerializer& serializer);
bool serialize(AccountPublicAddress& value, common::StringView name, ISerializer& serializer);

// Lists of inputs and outputs as arrays of objects; false (list emptied) when
// a keyed reader lacks the array.
bool serialize(std::vector<TransactionInput>& value, common::StringView name, ISerializer& serializer);
bool serialize(std::vector<TransactionOutput>& value, common::StringView name, ISerializer& serializer);

}  // namespace cn
