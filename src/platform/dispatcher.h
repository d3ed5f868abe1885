// Single-threaded cooperative scheduler of fibers over an epoll loop.
//
// The thread that constructs a dispatcher becomes its main context; every
// other fiber is created by the dispatcher and reused from a free list.
// Blocking operations of this layer (socket I/O, sleeping, waiting for an
// event or a group) suspend only the calling fiber. Socket operations are
// completion style: the system call is made on readiness and its result
// queued, so a fiber resumed by a completion finds its data already read.
//
// Thread safety: everything except remoteSpawn must be called on the
// dispatcher's own thread. remoteSpawn may be called from any thread.
// Failures of system calls throw std::runtime_error with
// "Dispatcher::<method>, <call> failed, " + errorText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform_system {

struct FiberContext;
struct IoOperation;

// The members of a fiber group and the contexts waiting for it to empty.
struct FiberGroupRecord {
  FiberContext* firstContext = nullptr;
  FiberContext* lastContext = nullptr;
  FiberContext* firstWaiter = nullptr;
  FiberContext* lastWaiter = nullptr;
};

// The dispatcher's record of one fiber. It lives on the fiber's own stack.
struct FiberContext {
  void* fiber = nullptr;
  // An interrupt arrived while no interrupt procedure was installed; the
  // next interruptible operation of this context consumes it.
  bool interrupted = false;
  bool inReadyQueue = false;
  FiberContext* next = nullptr;  // ready queue, waiter list or free list
  FiberGroupRecord* group = nullptr;
  FiberContext* groupPrev = nullptr;
  FiberContext* groupNext = nullptr;
  std::function<void()> procedure;
  // Installed by a blocking operation while it waits; run once by an interrupt.
  std::function<void()> interruptProcedure;
};

class Dispatcher {
public:
  Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  // Interrupts the fibers started by remoteSpawn and lets them run once.
  ~Dispatcher();

  // Suspends the calling fiber and runs the next ready one, waiting for
  // completions or timers when none is ready. The caller must have arranged
  // to be resumed first.
  void dispatch();
  // Lets every ready context (and every one a completion or an expired timer
  // makes ready) run before the caller continues.
  void yield();
  // Any thread: the procedure later runs as a new fiber on this dispatcher.
  void remoteSpawn(std::function<void()>&& procedure);

  // Starts the procedure as a new fiber in the group; it runs when the ready
  // queue reaches it.
  void spawnInGroup(FiberGroupRecord& group, std::function<void()>&& procedure);

  FiberContext* runningContext() const { return currentContext; }
  FiberContext* getReusableContext();
  void releaseContext(FiberContext& context);
  void makeReady(FiberContext* context);
  void interruptContext(FiberContext* context);
  bool takeInterruptFlag();
  void addTimerEntry(uint64_t deadline, FiberContext* context);
  void cancelTimerEntry(uint64_t deadline, FiberContext* context);
  // Milliseconds on a monotonic clock; timer deadlines use it.
  uint64_t currentTime() const;

  // Socket plumbing for the TCP classes.
  // Registers a non-blocking socket with the event loop; false with errno set
  // on failure.
  bool watchSocket(int socket);
  // Completes any operation still pending on the socket as interrupted,
  // unregisters and closes it. Returns 0 or the errno of close.
  int closeSocket(int socket);
  // Tries the operation at once; it is queued as a completion when it
  // finishes, now or on a later readiness of its socket.
  void startOperation(IoOperation& operation);
  // The interrupt procedure of a waiting socket operation.
  void cancelOperation(IoOperation& operation);

private:
  struct Watch {
    IoOperation* reader = nullptr;
    IoOperation* writer = nullptr;
  };

  void fiberBody(void* fiber);
  void switchTo(FiberContext* from, FiberContext* to);
  void expireTimers(uint64_t now, bool resetInterruptProcedures);
  void waitForEvents(int timeoutMs, const char* method);
  void runRemoteProcedures();
  void complete(IoOperation& operation);
  IoOperation*& slotOf(IoOperation& operation);
  void releaseFiberGroupMember(FiberContext& context);

  int epollDescriptor = -1;
  int wakeUpDescriptor = -1;
  std::mutex lock;
  bool remoteNotificationSent = false;
  std::deque<std::function<void()>> remoteProcedures;
  bool wakeUpQueued = false;
  std::multimap<uint64_t, FiberContext*> timers;
  // Contexts whose socket operation finished; a null entry is the wake-up of
  // remoteSpawn.
  std::deque<FiberContext*> completions;
  std::vector<Watch> watches;
  void* mainFiber = nullptr;
  FiberContext mainContext;
  FiberGroupRecord ownGroup;
  FiberContext* currentContext = nullptr;
  FiberContext* readyFirst = nullptr;
  FiberContext* readyLast = nullptr;
  FiberContext* freeFirst = nullptr;
};

}  // namespace platform_system
