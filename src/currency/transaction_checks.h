// Checks of a transaction's form that need no chain state, and the amount
// helpers the rest of the system shares. None of these throws or logs; the
// callers log and reject. A Transaction is passed as its prefix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "currency/core_types.h"

namespace cn {

// Every input is a key input, or a multisignature input in a transaction of
// version 2 or more. A coinbase input makes it false; no inputs is true.
bool hasOnlySupportedInputTypes(const TransactionPrefix& prefix);

// The output checks, first failure wins; its reason goes to *message when
// message is not null (replacing what it held).
bool validateOutputs(const TransactionPrefix& prefix, std::string* message = nullptr);

// A deposit input (non-zero term) counts with 3% on top, as the most it can
// earn, so the later interest sum cannot overflow either.
bool inputAmountsDoNotOverflow(const TransactionPrefix& prefix);
bool outputAmountsDoNotOverflow(const TransactionPrefix& prefix);
bool amountsDoNotOverflow(const TransactionPrefix& prefix);

bool checkKeyImagesUnique(const TransactionPrefix& prefix);
// No two multisignature inputs name the same (amount, outputIndex).
bool hasUniqueMultisignatureInputs(const TransactionPrefix& prefix);

// Sums modulo 2^64; overflow is the business of the checks above.
bool sumInputAmounts(const TransactionPrefix& prefix, uint64_t& amount);
uint64_t totalInputAmount(const TransactionPrefix& prefix);
uint64_t totalOutputAmount(const TransactionPrefix& prefix);

// Amounts of the key and multisignature inputs in input order.
std::vector<uint64_t> listInputAmounts(const TransactionPrefix& prefix);

// Appends the decimal parts of amount: the dust part (digits that together
// stay within dustThreshold) first when not 0, then each non-zero digit times
// its power of ten, ascending. The parts sum to amount.
void splitIntoDenominations(uint64_t amount, uint64_t dustThreshold, std::vector<uint64_t>& out);

// Prefix sums of a key input's relative offsets (32-bit arithmetic).
std::vector<uint32_t> absoluteOutputIndexes(const std::vector<uint32_t>& relativeOffsets);

}  // namespace cn
