// Told when the core's main chain or pool changed; neither call carries data.
// Called outside the core's locks, on the thread that made the change.
#pragma once

namespace cn {

class ICoreObserver {
 public:
  virtual ~ICoreObserver() = default;
  virtual void blockchainUpdated() {}
  virtual void poolUpdated() {}
};

}  // namespace cn
