// The observer list: no duplicates, order kept, and changes made during a
// notification take effect from the next one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/observer_list.h"

namespace {

struct Observer {
  virtual ~Observer() = default;
  virtual void changed(int value, const std::string& text) = 0;
};

struct Recorder : Observer {
  std::vector<std::string>* log;
  std::string name;
  cn::ObserverList<Observer>* list = nullptr;
  Observer* toRemove = nullptr;
  Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void changed(int value, const std::string& text) override {
    log->push_back(name + std::to_string(value) + text);
    if (list && toRemove) list->remove(toRemove);
  }
};

TEST(ObserverList, AddRemoveAndNotifyOnACopy) {
  std::vector<std::string> log;
  Recorder a(&log, "a"), b(&log, "b"), c(&log, "c");
  cn::ObserverList<Observer> list;
  EXPECT_TRUE(list.add(&a));
  EXPECT_TRUE(list.add(&b));
  EXPECT_FALSE(list.add(&a));
  EXPECT_TRUE(list.add(&c));
  EXPECT_TRUE(list.remove(&b));
  EXPECT_FALSE(list.remove(&b));
  EXPECT_TRUE(list.add(&b));

  // a removes c during the call: c still hears this notification, not the next.
  a.list = &list;
  a.toRemove = &c;
  list.notify(&Observer::changed, 1, std::string("x"));
  EXPECT_EQ((std::vector<std::string>{"a1x", "c1x", "b1x"}), log);
  log.clear();
  list.notify(&Observer::changed, 2, std::string("y"));
  EXPECT_EQ((std::vector<std::string>{"a2y", "b2y"}), log);
}

}  // namespace
