// An object that writes its whole state to a byte stream and reads it back.
// Both operations throw on failure (a stream that fails, a stored form that
// does not parse); what a failed load leaves is said by each implementation.
#pragma once

#include <istream>
#include <ostream>

namespace cn {

class IStreamSerializable {
 public:
  virtual void save(std::ostream& os) = 0;
  virtual void load(std::istream& in) = 0;

 protected:
  ~IStreamSerializable() = default;
};

}  // namespace cn
