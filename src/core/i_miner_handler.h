// What the CPU miner asks of the core: a block template to work on, and the
// hand-over of a block it found. Called on the mining threads.
#pragma once

#include <cstdint>

#include "currency/core_types.h"

namespace cn {

class IMinerHandler {
 public:
  virtual bool handle_mined_block(Block& block) = 0;
  virtual bool get_block_template(Block& block, const AccountPublicAddress& minerAddress, uint64_t& difficulty,
                                  uint32_t& height, const BinaryArray& extraNonce) = 0;

 protected:
  ~IMinerHandler() = default;
};

}  // namespace cn
