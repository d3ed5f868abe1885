/*
 * Defines the byte layout of blocks and transactions by the order in which fields are handed to
 * the serializer. A block runs through its header, its miner transaction and its hash list; a
 * transaction runs through its prefix and then its signatures, whose number is worked out from the
 * inputs just handled. Inputs and output targets are variants, written as a tag byte followed by
 * the alternative. Reordering calls changes the binary form, and with it the ids hashed from it.
 */
#include "currency/core_serialization.h"

#include <stdexcept>
#include <string>

namespace cn {

namespace {

// The generic element-by-element array, named explicitly: an unqualified call
// from the list overloads below would pick those overloads again.
template <typename T>
bool serializeElements(std::vector<T>& vector, common::StringView name, ISerializer& serializer) {
  return serialize<T>(vector, name, serializer);
}

// The cases follow the order of alternatives in TransactionInput, and index 2 takes the default.
// Reordering the variant without this switch would put the wrong tag in front of the data.
uint8_t inputTag(const TransactionInput& input) {
  switch (input.index()) {
    case 0: return BASE_INPUT_TAG;
    case 1: return KEY_INPUT_TAG;
    default: return MULTISIGNATURE_INPUT_TAG;
  }
}

uint8_t outputTag(const TransactionOutputTarget& target) {
  return target.index() == 0 ? KEY_OUTPUT_TAG : MULTISIGNATURE_OUTPUT_TAG;
}

// Reads the alternative named by the tag; a missing member keeps its defaults.
template <typename Alternative, typename Variant>
void readAlternative(Variant& variant, common::StringView name, ISerializer& serializer) {
  // The alternative is filled in a local and assigned last, so a throw while reading leaves the
  // variant as it was. If the member is missing, the variant still switches to the tagged
  // alternative.
  Alternative alternative;
  serialize(alternative, name, serializer);
  variant = std::move(alternative);
}

[[noreturn]] void throwUnknownTag() { throw std::runtime_error("Unknown variant tag"); }

// The stream carries no signature counts, so the inputs must already be complete when this runs. A
// key input with 3 offsets followed by a multisignature input with signatures = 2 gives 3 + 2 = 5
// signatures, 320 bytes in raw form.
void serializeSignatures(Transaction& tx, ISerializer& serializer) {
  const size_t count = tx.vin.size();
  // The input count is bounded by the bytes already consumed, so this is safe.
  if (isReading(serializer)) tx.signatures.resize(count);

  // When writing, either the whole list is absent or there is one entry per input; anything
  // between could not be matched to the inputs.
  if (!tx.signatures.empty() && tx.signatures.size() != count) {
    throw std::runtime_error("Serialization error: unexpected signatures size");
  }

  for (size_t i = 0; i < count; ++i) {
    const size_t needed = getSignatureCount(tx.vin[i]);
    if (tx.signatures.empty()) {
      // An absent list is accepted only while each input needs 0 signatures, as a coinbase input
      // does. An unsigned key input with a non-empty ring ends here.
      if (needed != 0) throw std::runtime_error("Serialization error: signatures are not expected");
      continue;
    }

    if (isReading(serializer)) {
      std::vector<crypto::Signature> list;
      for (size_t j = 0; j < needed; ++j) {
        list.emplace_back();
        serialize(list.back(), "", serializer);
      }
      tx.signatures[i] = std::move(list);
    } else {
      auto& list = tx.signatures[i];
      // A reader derives the same number from the input, so one signature more or less would shift
      // everything that follows.
      if (list.size() != needed) {
        throw std::runtime_error("Serialization error: unexpected signatures size");
      }
      for (auto& signature : list) serialize(signature, "", serializer);
    }
  }
}

}  // namespace

// An alternative added to TransactionInput would fall through to 0 here and be serialized without
// signatures until it gets its own case.
size_t getSignatureCount(const TransactionInput& input) {
  if (const auto* key = std::get_if<KeyInput>(&input)) return key->key_offsets.size();
  if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) return multisig->signatures;
  return 0;
}

void serialize(BaseInput& value, ISerializer& serializer) { serializer.value(value.height, "height"); }

void serialize(KeyInput& value, ISerializer& serializer) {
  serializer.value(value.amount, "amount");
  serializer(value.key_offsets, "key_offsets");
  serialize(value.k_image, "k_image", serializer);
}

void serialize(MultisignatureInput& value, ISerializer& serializer) {
  serializer.value(value.amount, "amount");
  serializer.value(value.signatures, "signatures");
  serializer.value(value.outputIndex, "outputIndex");
  serializer.value(value.term, "term");
}

void serialize(TransactionInput& value, ISerializer& serializer) {
  if (isReading(serializer)) {
    // Zero is none of the known tags, so a tag that was not filled in ends in the throw instead of
    // passing for an input.
    uint8_t tag = 0;
    serializer.blob(&tag, 1, "type");
    switch (tag) {
      case BASE_INPUT_TAG: readAlternative<BaseInput>(value, "value", serializer); break;
      case KEY_INPUT_TAG: readAlternative<KeyInput>(value, "value", serializer); break;
      case MULTISIGNATURE_INPUT_TAG: readAlternative<MultisignatureInput>(value, "value", serializer); break;
      default: throwUnknownTag();
    }
  } else {
    uint8_t tag = inputTag(value);
    serializer.blob(&tag, 1, "type");
    // The generic lambda picks the overload for whichever alternative is held. The member name
    // must match the one used by the reading branch.
    std::visit([&serializer](auto& alternative) { serializeAsObject(alternative, "value", serializer); },
               value);
  }
}

void serialize(KeyOutput& value, ISerializer& serializer) { serialize(value.key, "key", serializer); }

void serialize(MultisignatureOutput& value, ISerializer& serializer) {
  serializer(value.keys, "keys");
  serializer.value(value.required_signatures, "required_signatures");
  serializer.value(value.term, "term");
}

// Works like the input variant, but the alternative's member is called "data". The tag values 0x02
// and 0x03 are shared with inputs, so a tag has meaning only together with its position.
void serialize(TransactionOutputTarget& value, ISerializer& serializer) {
  if (isReading(serializer)) {
    uint8_t tag = 0;
    serializer.blob(&tag, 1, "type");
    switch (tag) {
      case KEY_OUTPUT_TAG: readAlternative<KeyOutput>(value, "data", serializer); break;
      case MULTISIGNATURE_OUTPUT_TAG: readAlternative<MultisignatureOutput>(value, "data", serializer); break;
      default: throwUnknownTag();
    }
  } else {
    uint8_t tag = outputTag(value);
    serializer.blob(&tag, 1, "type");
    std::visit([&serializer](auto& alternative) { serializeAsObject(alternative, "data", serializer); },
               value);
  }
}

void serialize(TransactionOutput& value, ISerializer& serializer) {
  serializer.value(value.amount, "amount");
  serializeAsObject(value.target, "target", serializer);
}

void serialize(TransactionPrefix& value, ISerializer& serializer) {
  serializer.value(value.version, "version");
  // Checked in both directions and before the remaining fields, so a version above 2 is neither
  // parsed further nor written.
  if (value.version > TRANSACTION_VERSION_MAX) throw std::runtime_error("Wrong transaction version");
  serializer.value(value.unlock_time, "unlock_time");
  serialize(value.vin, "vin", serializer);
  serialize(value.vout, "vout", serializer);

  if (isReading(serializer)) {
    std::string extra;
    // When a keyed reader lacks the member, extra keeps its previous content.
    if (serializer.blob(extra, "extra")) value.extra.assign(extra.begin(), extra.end());
  } else {
    std::string extra(value.extra.begin(), value.extra.end());
    serializer.blob(extra, "extra");
  }
}

void serialize(Transaction& value, ISerializer& serializer) {
  // The cast selects the prefix overload; without it the call would resolve to this function and
  // recurse without end. The prefix goes first because the signature step reads vin.
  serialize(static_cast<TransactionPrefix&>(value), serializer);
  serializeSignatures(value, serializer);
}

void serialize(BlockHeader& value, ISerializer& serializer) {
  serializer.value(value.major_version, "major_version");
  if (value.major_version > BLOCK_MAJOR_VERSION_MAX) throw std::runtime_error("Wrong major version");
  serializer.value(value.minor_version, "minor_version");
  serializer.value(value.timestamp, "timestamp");
  serialize(value.prev_id, "prev_id", serializer);

  // Four bytes, least significant first, on every host.
  uint8_t nonce[4];
  // Filled in both directions, though a read overwrites it. A nonce of 0x01020304 gives the bytes
  // 04 03 02 01.
  for (int i = 0; i < 4; ++i) nonce[i] = static_cast<uint8_t>(value.nonce >> (8 * i));
  if (serializer.blob(nonce, sizeof(nonce), "nonce") && isReading(serializer)) {
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. If the blob is missing, the nonce stays unchanged.
    value.nonce = static_cast<uint32_t>(nonce[0]) | static_cast<uint32_t>(nonce[1]) << 8 |
                  static_cast<uint32_t>(nonce[2]) << 16 | static_cast<uint32_t>(nonce[3]) << 24;
  }
}

void serialize(Block& value, ISerializer& serializer) {
  serialize(static_cast<BlockHeader&>(value), serializer);
  serializeAsObject(value.miner_tx, "miner_tx", serializer);
  serializer(value.tx_hashes, "tx_hashes");
}

// The two keys in raw form make 64 bytes, spend key first. The text form of an address is encoded
// from these bytes, so their order is part of each published address.
void serialize(AccountPublicAddress& value, ISerializer& serializer) {
  serialize(value.m_spend_public_key, "m_spend_public_key", serializer);
  serialize(value.m_view_public_key, "m_view_public_key", serializer);
}

#define QOVA_NAMED_OBJECT(Type)                                                        \
  bool serialize(Type& value, common::StringView name, ISerializer& serializer) {     \
    return serializeAsObject(value, name, serializer);                               \
  }

// These lines generate the overloads that take a name, which let a type be used as a member or
// array element. A new ledger type needs a line here and a declaration in the header.
QOVA_NAMED_OBJECT(BaseInput)
QOVA_NAMED_OBJECT(KeyInput)
QOVA_NAMED_OBJECT(MultisignatureInput)
QOVA_NAMED_OBJECT(TransactionInput)
QOVA_NAMED_OBJECT(KeyOutput)
QOVA_NAMED_OBJECT(MultisignatureOutput)
QOVA_NAMED_OBJECT(TransactionOutputTarget)
QOVA_NAMED_OBJECT(TransactionOutput)
QOVA_NAMED_OBJECT(TransactionPrefix)
QOVA_NAMED_OBJECT(Transaction)
QOVA_NAMED_OBJECT(BlockHeader)
QOVA_NAMED_OBJECT(Block)
QOVA_NAMED_OBJECT(AccountPublicAddress)

#undef QOVA_NAMED_OBJECT

bool serialize(std::vector<TransactionInput>& value, common::StringView name, ISerializer& serializer) {
  return serializeElements(value, name, serializer);
}

bool serialize(std::vector<TransactionOutput>& value, common::StringView name, ISerializer& serializer) {
  return serializeElements(value, name, serializer);
}

}  // namespace cn

namespace crypto {

// The length comes from the array type, 32 bytes here and 64 for Signature, so resizing a type
// changes its encoding without any edit here.
bool serialize(Hash& value, common::StringView name, cn::ISerializer& serializer) {
  return serializer.blob(value.data, sizeof(value.data), name);
}
bool serialize(PublicKey& value, common::StringView name, cn::ISerializer& serializer) {
  return serializer.blob(value.data, sizeof(value.data), name);
}
bool serialize(SecretKey& value, common::StringView name, cn::ISerializer& serializer) {
  return serializer.blob(value.data, sizeof(value.data), name);
}
bool serialize(KeyImage& value, common::StringView name, cn::ISerializer& serializer) {
  return serializer.blob(value.data, sizeof(value.data), name);
}
bool serialize(KeyDerivation& value, common::StringView name, cn::ISerializer& serializer) {
  return serializer.blob(value.data, sizeof(value.data), name);
}
bool serialize(Signature& value, common::StringView name, cn::ISerializer& serializer) {
  return serializer.blob(value.data, sizeof(value.data), name);
}

}  // namespace crypto
