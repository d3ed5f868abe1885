// Error codes that the node interface hands to its callers. Codes 1 to 7
// are the classic ones; the codes from 8 to 12 name an answer of the daemon
// that was refused because it does not fit the request, so that nothing
// built on such an answer reaches the wallet; 13, a daemon of another
// network, which is asked nothing else; 14, a request the daemon refused
// for its size.
#pragma once

#include <string>
#include <system_error>

namespace cn {
namespace error {

enum class NodeError {
  NotInitialized = 1,
  AlreadyInitialized = 2,
  NetworkError = 3,
  NodeBusy = 4,
  InternalNodeError = 5,
  RequestParametersError = 6,
  ConnectError = 7,
  WrongOutputIndexCount = 8,
  WrongRandomOutputs = 9,
  InvalidOutputKey = 10,
  BlocksNotConnected = 11,
  ValueOutOfRange = 12,
  OtherNetwork = 13,
  RequestTooLarge = 14,
};

class NodeErrorCategory : public std::error_category {
public:
  static const NodeErrorCategory& instance();

  const char* name() const noexcept override;
  std::string message(int code) const override;

private:
  NodeErrorCategory() = default;
};

std::error_code make_error_code(NodeError code);

}  // namespace error
}  // namespace cn

namespace std {
template <>
struct is_error_code_enum<cn::error::NodeError> : true_type {};
}  // namespace std
