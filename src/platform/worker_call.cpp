#include "platform/worker_call.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/interrupted_exception.h"

namespace platform_system {

namespace {

struct Call {
  Call(Dispatcher& dispatcher, const std::function<void()>& work) : dispatcher(dispatcher), work(work), done(dispatcher) {}

  Dispatcher& dispatcher;
  const std::function<void()>& work;
  std::exception_ptr error;
  // Dispatcher thread only; set through remoteSpawn once the work returned.
  Event done;
};

// Started on first use and joined at exit; by then no fiber waits on them.
class Workers {
 public:
  static Workers& instance() {
    static Workers workers;
    return workers;
  }

  void submit(Call* call) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
      if (m_threads.size() < WORKER_CALL_THREADS && m_idle == 0) {
        m_threads.emplace_back([this] { run(); });
      }
    }
    m_work.notify_one();
  }

  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
      thread.join();
    }
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_work.wait(lock, [this] { return m_stopping || !m_calls.empty(); });
      --m_idle;
      if (m_calls.empty()) {
        return;
      }
      Call* call = m_calls.front();
      m_calls.pop_front();
      lock.unlock();
      try {
        call->work();
      } catch (...) {
        call->error = std::current_exception();
      }
      // The waiting fiber owns the call; it stays until the event is set.
      call->dispatcher.remoteSpawn([call] { call->done.set(); });
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::deque<Call*> m_calls;
  std::vector<std::thread> m_threads;
  unsigned m_idle = 0;
  bool m_stopping = false;
};

}  // namespace

void runOnWorker(Dispatcher& dispatcher, const std::function<void()>& work) {
  Call call(dispatcher, work);
  Workers::instance().submit(&call);
  bool interrupted = false;
  while (!call.done.get()) {
    try {
      call.done.wait();
    } catch (const InterruptedException&) {
      interrupted = true;
    }
  }
  if (call.error) {
    std::rethrow_exception(call.error);
  }
  if (interrupted) {
    throw InterruptedException();
  }
}

void runOnWorkerWhenLarge(Dispatcher& dispatcher, size_t inputSize, const std::function<void()>& work) {
  if (inputSize < WORKER_CALL_MIN_INPUT) {
    work();
    return;
  }
  runOnWorker(dispatcher, work);
}

}  // namespace platform_system
