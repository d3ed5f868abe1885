// A reserve proof: for each output it names, the output's key image and the
// shared secret of its transaction key with the owner's view key, each with
// a signature, and the owner's signature over all of it. The wallet writes
// it with the binary serializer and the daemon's proof check reads the same
// form, so the field order is a contract between the two programs.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/types.h"
#include "currency/core_serialization.h"
#include "serialization/i_serializer.h"
#include "serialization/serialization_overloads.h"

namespace cn {

struct ReserveProofEntry {
  crypto::Hash txid{};
  uint64_t index_in_tx = 0;
  crypto::PublicKey shared_secret{};
  crypto::KeyImage key_image{};
  crypto::Signature shared_secret_sig{};
  crypto::Signature key_image_sig{};

  void serialize(ISerializer& s) {
    s(txid, "txid");
    s(index_in_tx, "index_in_tx");
    s(shared_secret, "shared_secret");
    s(key_image, "key_image");
    s(shared_secret_sig, "shared_secret_sig");
    s(key_image_sig, "key_image_sig");
  }
};

struct ReserveProof {
  std::vector<ReserveProofEntry> proofs;
  crypto::Signature signature{};

  void serialize(ISerializer& s) {
    s(proofs, "proofs");
    s(signature, "signature");
  }
};

}  // namespace cn
