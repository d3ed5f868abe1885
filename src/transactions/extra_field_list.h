// A transaction's extra as an ordered list of fields, from which the builder
// rewrites the extra bytes. get finds the first field of a kind; set replaces
// the first field of its kind, or appends one.
#pragma once

#include <algorithm>
#include <vector>

#include "currency/core_types.h"
#include "currency/transaction_extra.h"

namespace cn {

class ExtraFieldList {
 public:
  ExtraFieldList() = default;
  // The fields read before a malformed one are kept; false then.
  bool parse(const BinaryArray& extra) { return readExtraFields(extra, m_fields); }

  template <typename Field>
  bool get(Field& field) const {
    auto found = std::find_if(m_fields.begin(), m_fields.end(),
                              [](const TransactionExtraField& f) { return std::holds_alternative<Field>(f); });
    if (found == m_fields.end()) return false;
    field = std::get<Field>(*found);
    return true;
  }

  template <typename Field>
  void set(const Field& field) {
    auto found = std::find_if(m_fields.begin(), m_fields.end(),
                              [](const TransactionExtraField& f) { return std::holds_alternative<Field>(f); });
    if (found == m_fields.end()) {
      m_fields.emplace_back(field);
    } else {
      *found = field;
    }
  }

  const std::vector<TransactionExtraField>& fields() const { return m_fields; }
  // The fields in list order; false when one of them cannot be written.
  bool serialize(BinaryArray& extra) const;

 private:
  std::vector<TransactionExtraField> m_fields;
};

}  // namespace cn
