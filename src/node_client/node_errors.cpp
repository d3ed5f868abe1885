/*
 * Gives the node's failure codes their place in the std::error_code system: a category with one
 * text per code, and the conversion from a NodeError to an error_code of that category.
 */
#include "node_client/node_errors.h"

namespace cn {
namespace error {

// Error categories compare by address, so the whole program has to share this one object; the
// static is built on first use.
const NodeErrorCategory& NodeErrorCategory::instance() {
  static const NodeErrorCategory category;
  return category;
}

const char* NodeErrorCategory::name() const noexcept { return "NodeErrorCategory"; }

std::string NodeErrorCategory::message(int code) const {
  // There is no default label, so a compiler can warn when a new code lacks its text. A value
  // outside the enum, such as 99, ends at "Unknown error".
  switch (static_cast<NodeError>(code)) {
    case NodeError::NotInitialized: return "Object was not initialized";
    case NodeError::AlreadyInitialized: return "Object has been already initialized";
    case NodeError::NetworkError: return "Network error";
    case NodeError::NodeBusy: return "Node is busy";
    case NodeError::InternalNodeError: return "Internal node error";
    case NodeError::RequestParametersError: return "Error in request parameters";
    case NodeError::ConnectError: return "Can't connect to daemon";
    case NodeError::WrongOutputIndexCount:
      return "Daemon answered with a number of output indexes other than the transaction's output count";
    case NodeError::WrongRandomOutputs: return "Daemon answered with random outputs that do not match the request";
    case NodeError::InvalidOutputKey: return "Daemon answered with a random output whose key is not a valid public key";
    case NodeError::BlocksNotConnected: return "Daemon answered with blocks that do not continue the wallet's chain";
    case NodeError::ValueOutOfRange: return "Daemon answered with a number out of range";
    case NodeError::OtherNetwork: return "Daemon follows another network";
    case NodeError::RequestTooLarge: return "Daemon refused the request for its size";
  }
  return "Unknown error";
}

// Together with the is_error_code_enum specialisation, this lets a function returning
// std::error_code simply return a NodeError.
std::error_code make_error_code(NodeError code) {
  return std::error_code(static_cast<int>(code), NodeErrorCategory::instance());
}

}  // namespace error
}  // namespace cn
