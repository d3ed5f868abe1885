// The key derivations that construction, the builder and the wallet's scan
// share: the deterministic transaction key pair of a set of inputs, and the
// one-time keys and key image of an output an account received.
#pragma once

#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/types.h"
#include "transactions/account.h"

namespace cn {

// secret = Hs(secret || inputsHash), public = secret * G. With the view
// secret key, the same inputs always give the same transaction key.
bool deterministicKeyPair(const crypto::Hash& inputsHash, const crypto::SecretKey& secret, KeyPair& keyPair);

// The one-time key pair of output outputIndex of the transaction with key
// transactionPublicKey, as the account derives it, and its key image. False,
// outputs untouched, when the transaction key or the account's spend public
// key is not a point.
bool deriveEphemeralKeysAndKeyImage(const AccountKeys& keys, const crypto::PublicKey& transactionPublicKey,
                                    uint64_t outputIndex, KeyPair& ephemeralKeys, crypto::KeyImage& keyImage);

// The same from a derivation already made with the account's view secret key.
bool deriveEphemeralKeysAndKeyImage(const AccountKeys& keys, const crypto::KeyDerivation& derivation,
                                    uint64_t outputIndex, KeyPair& ephemeralKeys, crypto::KeyImage& keyImage);

}  // namespace cn
