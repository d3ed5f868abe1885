// The members of Currency that only the wallet calls: amount text typed by a
// user, signed amounts, the deposit interest shown for confirmation and the
// fusion size estimate.
#include <algorithm>
#include <charconv>

#include "currency/currency.h"

namespace cn {

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Currency::parseAmount(const std::string& text, uint64_t& amount) const {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  std::string digits = text.substr(begin, end - begin);

  size_t fractionSize = 0;
  const size_t point = digits.find('.');
  if (point != std::string::npos) {
    fractionSize = digits.size() - point - 1;
    // Decimals beyond the currency's precision are allowed only as zeros.
    for (; fractionSize > m_decimalPlaces; --fractionSize) {
      if (digits.back() != '0') return false;
      digits.pop_back();
    }
    digits.erase(point, 1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return false;
  digits.append(m_decimalPlaces - fractionSize, '0');

  uint64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return false;
  amount = value;
  return true;
}

std::string Currency::formatSignedAmount(int64_t amount) const {
  if (amount >= 0) return amountToString(static_cast<uint64_t>(amount));
  // -(amount + 1) + 1 reaches 2^63 for the most negative value without overflow.
  return "-" + amountToString(static_cast<uint64_t>(-(amount + 1)) + 1);
}

uint64_t Currency::depositInterest(uint64_t amount, uint32_t term) const {
  // The evaluation order and the precisions are those of the figure users
  // were shown before; they are kept as they are.
  const float periods = static_cast<float>(term) / 22000.0f;
  const float capped = 12.0f < periods ? 12.0f : periods;
  const float rate = static_cast<float>(static_cast<double>(capped - 1.0f) * 0.001);
  const float interest = rate / 12.0f * capped * static_cast<float>(amount);
  // Converting a negative float to an unsigned integer is undefined.
  return interest > 0.0f ? static_cast<uint64_t>(interest) : 0;
}

uint64_t Currency::approximateMaximumInputCount(uint64_t transactionSize, uint64_t outputCount,
                                                uint64_t mixinCount) const {
  // The size model of the estimate: fixed bytes, bytes per output, per input
  // and per decoy of an input.
  constexpr uint64_t headerSize = 42;
  constexpr uint64_t outputSize = 43;
  constexpr uint64_t inputSize = 112;
  constexpr uint64_t decoySize = 68;

  // Sizes too small for the outputs, and mixins whose size does not fit in
  // 64 bits, fit no input; neither may wrap around (or divide by zero).
  if (outputCount > (UINT64_MAX - headerSize) / outputSize) return 0;
  const uint64_t fixedSize = headerSize + outputSize * outputCount;
  if (transactionSize < fixedSize) return 0;
  if (mixinCount > (UINT64_MAX - inputSize) / decoySize) return 0;
  return (transactionSize - fixedSize) / (inputSize + decoySize * mixinCount);
}

}  // namespace cn
