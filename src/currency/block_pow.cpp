#include "currency/format_utils.h"

namespace cn {

bool getBlobPowHash(crypto::SlowHashContext& context, uint8_t majorVersion, const BinaryArray& blob,
                    crypto::Hash& hash) {
  if (majorVersion >= 3) {
    crypto::cryptonight_float_half(context, blob.data(), blob.size(), hash);
  } else if (majorVersion == 2) {
    // The tweaked variant has no hash for short inputs; its zero output must
    // never pass for a real one.
    if (blob.size() < crypto::CRYPTONIGHT_TWEAKED_MIN_LENGTH) return false;
    crypto::cryptonight_tweaked_half(context, blob.data(), blob.size(), hash);
  } else {
    crypto::cryptonight_full(context, blob.data(), blob.size(), hash);
  }
  return true;
}

bool getBlockPowHash(crypto::SlowHashContext& context, const Block& block, crypto::Hash& hash) {
  BinaryArray blob;
  if (!buildBlockHashInput(block, blob)) return false;
  return getBlobPowHash(context, block.major_version, blob, hash);
}

}  // namespace cn
