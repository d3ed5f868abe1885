/*
 * Judges a transaction prefix by its own contents and computes amounts from it. The checks walk
 * the inputs or outputs and fail on a broken rule without changing the prefix. The overflow checks
 * add through one guarded helper, while the plain totals wrap, so a caller that needs a true total
 * must run the matching overflow check first.
 */
#include "currency/transaction_checks.h"

#include <algorithm>
#include <set>
#include <utility>

#include "crypto/crypto.h"

namespace cn {

namespace {

bool addWithoutOverflow(uint64_t& total, uint64_t amount) {
  // Compares before adding, since a wrapped sum could look valid; total keeps its value on
  // failure.
  if (total > UINT64_MAX - amount) return false;
  total += amount;
  return true;
}

// The amount an input can be worth at most: a deposit may earn up to 3%.
bool countedInputAmount(const TransactionInput& input, uint64_t& counted) {
  if (const auto* key = std::get_if<KeyInput>(&input)) {
    counted = key->amount;
  } else if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) {
    counted = multisig->amount;
    if (multisig->term != 0) {
      // The product is taken in 128 bits because amount * 3 can pass 2^64. The division rounds
      // down: an amount of 150 gives 450 / 100 = 4.
      uint64_t bonus = static_cast<uint64_t>(static_cast<unsigned __int128>(multisig->amount) * 3 / 100);
      if (!addWithoutOverflow(counted, bonus)) return false;
    }
  } else {
    counted = 0;
  }
  return true;
}

// The face value, without the deposit bonus that countedInputAmount adds.
uint64_t inputAmount(const TransactionInput& input) {
  if (const auto* key = std::get_if<KeyInput>(&input)) return key->amount;
  if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) return multisig->amount;
  return 0;
}

// Returns false in every case, so a check can set its reason and leave in one statement.
bool fail(std::string* message, const char* reason) {
  if (message != nullptr) *message = reason;
  return false;
}

}  // namespace

bool hasOnlySupportedInputTypes(const TransactionPrefix& prefix) {
  for (const auto& input : prefix.vin) {
    if (std::holds_alternative<KeyInput>(input)) continue;
    // A multisignature input in a version 1 transaction drops through to the return false below.
    if (std::holds_alternative<MultisignatureInput>(input) && prefix.version >= 2) continue;
    return false;
  }
  return true;
}

bool validateOutputs(const TransactionPrefix& prefix, std::string* message) {
  for (const auto& output : prefix.vout) {
    if (const auto* key = std::get_if<KeyOutput>(&output.target)) {
      if (output.amount == 0) return fail(message, "Zero amount ouput");
      if (!crypto::is_valid_public_key(key->key)) return fail(message, "Output with invalid key");
    } else if (const auto* multisig = std::get_if<MultisignatureOutput>(&output.target)) {
      if (prefix.version < 2) {
        return fail(message, "Transaction contains multisignature output but its version is less than 2");
      }
      // Two keys with three required signatures fail here, before the costlier key checks.
      if (multisig->keys.size() < multisig->required_signatures) {
        return fail(message, "Multisignature output with invalid required signature count");
      }
      for (const auto& k : multisig->keys) {
        if (!crypto::is_valid_public_key(k)) {
          return fail(message, "Multisignature output with invalid public key");
        }
      }
    } else {
      return fail(message, "Output with invalid type");
    }
  }
  return true;
}

bool inputAmountsDoNotOverflow(const TransactionPrefix& prefix) {
  uint64_t total = 0;
  for (const auto& input : prefix.vin) {
    uint64_t counted = 0;
    // Fails either when one deposit overflows with its own bonus or when the running total does.
    if (!countedInputAmount(input, counted) || !addWithoutOverflow(total, counted)) return false;
  }
  return true;
}

bool outputAmountsDoNotOverflow(const TransactionPrefix& prefix) {
  uint64_t total = 0;
  for (const auto& output : prefix.vout) {
    if (!addWithoutOverflow(total, output.amount)) return false;
  }
  return true;
}

bool amountsDoNotOverflow(const TransactionPrefix& prefix) {
  return inputAmountsDoNotOverflow(prefix) && outputAmountsDoNotOverflow(prefix);
}

bool checkKeyImagesUnique(const TransactionPrefix& prefix) {
  // Sorted, not hashed: no signature has vouched for these images yet, so a
  // sender can make them all collide in a hash of their first bytes.
  std::vector<crypto::KeyImage> images;
  for (const auto& input : prefix.vin) {
    if (const auto* key = std::get_if<KeyInput>(&input)) images.push_back(key->k_image);
  }
  // Sorting puts equal images side by side, which adjacent_find needs to see a duplicate. Without
  // key inputs the list is empty and the result is true.
  std::sort(images.begin(), images.end());
  return std::adjacent_find(images.begin(), images.end()) == images.end();
}

bool hasUniqueMultisignatureInputs(const TransactionPrefix& prefix) {
  std::set<std::pair<uint64_t, uint32_t>> seen;
  for (const auto& input : prefix.vin) {
    if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) {
      // emplace reports false when the pair is already there: (100, 5) twice fails, (100, 5) with
      // (100, 6) passes.
      if (!seen.emplace(multisig->amount, multisig->outputIndex).second) return false;
    }
  }
  return true;
}

bool sumInputAmounts(const TransactionPrefix& prefix, uint64_t& amount) {
  amount = totalInputAmount(prefix);
  return true;
}

uint64_t totalInputAmount(const TransactionPrefix& prefix) {
  uint64_t total = 0;
  for (const auto& input : prefix.vin) total += inputAmount(input);
  return total;
}

uint64_t totalOutputAmount(const TransactionPrefix& prefix) {
  uint64_t total = 0;
  for (const auto& output : prefix.vout) total += output.amount;
  return total;
}

std::vector<uint64_t> listInputAmounts(const TransactionPrefix& prefix) {
  std::vector<uint64_t> amounts;
  for (const auto& input : prefix.vin) {
    // Base inputs are left out, so positions in the result need not match positions in vin.
    if (!std::holds_alternative<BaseInput>(input)) amounts.push_back(inputAmount(input));
  }
  return amounts;
}

// Works from the lowest digit up. With threshold 100, 1234050 collects 50 as dust, then 4000 ends
// the dust phase: out gets 50, 4000, 30000, 200000, 1000000.
void splitIntoDenominations(uint64_t amount, uint64_t dustThreshold, std::vector<uint64_t>& out) {
  uint64_t dust = 0;
  bool dustEmitted = false;
  uint64_t order = 1;
  for (uint64_t rest = amount; rest != 0; rest /= 10) {
    // The last digit of a 20-digit amount has order 10^19, which still fits.
    uint64_t chunk = (rest % 10) * order;
    // The limit applies to the sum, not to the single digit: with threshold 10, 19 gives 9 and 10.
    // Testing chunk first keeps the subtraction from wrapping.
    if (!dustEmitted && chunk <= dustThreshold && dust <= dustThreshold - chunk) {
      dust += chunk;
    } else {
      if (!dustEmitted && dust != 0) out.push_back(dust);
      dustEmitted = true;
      if (chunk != 0) out.push_back(chunk);
    }
    // Skipped after the last digit, because for a 20-digit amount the next order, 10^20, would not
    // fit in 64 bits.
    if (rest >= 10) order *= 10;
  }
  // Reached with dust still held when the whole amount stayed within the threshold, as 7 does with
  // threshold 10. An amount of 0 appends nothing.
  if (!dustEmitted && dust != 0) out.push_back(dust);
}

std::vector<uint32_t> absoluteOutputIndexes(const std::vector<uint32_t>& relativeOffsets) {
  std::vector<uint32_t> result = relativeOffsets;
  // Must run upwards, as each step adds the already absolute index before it: {5, 3, 2} becomes
  // {5, 8, 10}.
  for (size_t i = 1; i < result.size(); ++i) result[i] += result[i - 1];
  return result;
}

}  // namespace cn
