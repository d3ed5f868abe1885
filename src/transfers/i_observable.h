// Observation of an object: observers register and unregister themselves
// through IObservable, and IObservableImpl implements that over an
// ObserverList (its own mutex; duplicates refused; every notification runs on
// a copy of the list without any lock held, so an observer removed during a
// notification may still receive that one, but no later one).
//
// Neither interface owns its observers, and neither is deleted through.
#pragma once

#include "common/observer_list.h"

namespace cn {

template <typename T>
class IObservable {
 public:
  virtual void addObserver(T* observer) = 0;
  virtual void removeObserver(T* observer) = 0;

 protected:
  ~IObservable() = default;
};

// Base must derive from IObservable<Observer> as its first base.
template <typename Observer, typename Base>
class IObservableImpl : public Base {
 public:
  void addObserver(Observer* observer) override { m_observerManager.add(observer); }
  void removeObserver(Observer* observer) override { m_observerManager.remove(observer); }

 protected:
  ObserverList<Observer> m_observerManager;
};

}  // namespace cn
