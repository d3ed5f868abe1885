// A list of observer pointers guarded by its own mutex. It refuses duplicates
// and does not own the observers. notify() calls the observers on a copy of
// the list taken under the mutex, with the mutex released, so an observer may
// add or remove observers from inside a call; such a change takes effect from
// the next notification.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace cn {

template <typename T>
class ObserverList {
 public:
  // False when the observer is already in the list.
  bool add(T* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) {
      return false;
    }
    m_observers.push_back(observer);
    return true;
  }

  // False when the observer is not in the list; the others keep their order.
  bool remove(T* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    if (it == m_observers.end()) {
      return false;
    }
    m_observers.erase(it);
    return true;
  }

  // Calls (observer->*operation)(args...) on every observer, in the order
  // they were added.
  template <typename Operation, typename... Args>
  void notify(Operation operation, Args&&... args) {
    std::vector<T*> observers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      observers = m_observers;
    }
    for (T* observer : observers) {
      (observer->*operation)(args...);
    }
  }

 private:
  std::vector<T*> m_observers;
  std::mutex m_mutex;
};

}  // namespace cn
