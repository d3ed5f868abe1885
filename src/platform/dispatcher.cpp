/*
 * Runs many fibers on one thread and switches between them when they block. Fibers able to run
 * wait in the ready queue, those whose socket operation ended in completions, and sleeping ones in
 * timers; dispatch picks the next from these and waits in epoll when there is none. A socket
 * operation is tried at once and otherwise stays in its socket's slot until waitForEvents finishes
 * it. Other threads hand over work through remoteSpawn, which wakes epoll by an eventfd. Finished
 * fibers park on a free list for reuse.
 */
#include "platform/dispatcher.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <new>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cxxabi.h>

#include <boost/context/detail/fcontext.hpp>

#include "platform/error_text.h"
#include "platform/io_operation.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro and Clang through __has_feature; the code below tests
// only this one name.
#define PLATFORM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_ASAN 1
#endif
#endif

#ifdef PLATFORM_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_TSAN 1
#endif
#endif

#ifdef PLATFORM_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace platform_system {

namespace {

namespace fctx = boost::context::detail;

// Address space per fiber; the kernel supplies a page only when it is first touched, so many
// mostly idle stacks stay cheap.
constexpr std::size_t kStackSize = 2 * 1024 * 1024;
constexpr int kMaxEvents = 64;
// Limits both the events taken by a poll without waiting and the completions yield handles before
// it polls again.
constexpr int kYieldBatch = 16;
#ifdef PLATFORM_ASAN
// Room below the saved stack pointer that is unpoisoned as well when a parked stack is unmapped.
constexpr std::size_t kParkedSlack = 64 * 1024;
#endif

// A native fiber: its saved register context and its stack. For the main
// context there is no mapping; its stack bounds are learned from the
// sanitizer when it is first resumed.
struct NativeFiber {
  // Valid for one resume only: each switch away produces a new value, which the side that
  // continues stores here.
  fctx::fcontext_t handle = nullptr;
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  void* mapping = nullptr;
  std::size_t mappingSize = 0;
#ifdef PLATFORM_TSAN
  // Without its own shadow stack per fiber, every switch would look like a
  // call that never returns.
  void* tsanFiber = nullptr;
#endif
};

// The thread's record of exceptions being handled (Itanium C++ ABI). Each
// fiber keeps its own: a fiber that blocks inside a catch handler must not
// see, or pop, the exceptions of the fibers that run meanwhile.
struct ExceptionState {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

ExceptionState* threadExceptionState() {
  return reinterpret_cast<ExceptionState*>(abi::__cxa_get_globals());
}

// Passed to a new fiber on its first entry only; later switches pass the NativeFiber of the side
// that was left.
struct FiberStart {
  Dispatcher* dispatcher;
  NativeFiber* self;
};

void ignoreSigpipeOnce() {
  // Writes use MSG_NOSIGNAL; ignoring the signal also covers any other
  // write to a socket whose peer is gone.
  static const bool done = [] {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    return true;
  }();
  (void)done;
}

// Runs the target fiber until some fiber switches back to the caller, passing
// data to it. Each fiber keeps its own exception record, and the sanitizers
// learn of every change of stack.
void jumpTo(NativeFiber* target, void* data) {
  ExceptionState* exceptions = threadExceptionState();
  // A copy on this fiber's own stack. The thread has just one such record, and other fibers
  // overwrite it before the jump below returns.
  ExceptionState mine = *exceptions;
#ifdef PLATFORM_ASAN
  void* fakeStack = nullptr;
  __sanitizer_start_switch_fiber(&fakeStack, target->stackBottom, target->stackSize);
#endif
#ifdef PLATFORM_TSAN
  __tsan_switch_to_fiber(target->tsanFiber, 0);
#endif
  // Returns only when some fiber switches back here, which need not be the target. back then holds
  // that fiber's saved context and the record it passed.
  fctx::transfer_t back = fctx::jump_fcontext(target->handle, data);
  *exceptions = mine;
  // Whoever resumed us passed its own record; keep where it stopped.
  auto* resumer = static_cast<NativeFiber*>(back.data);
#ifdef PLATFORM_ASAN
  const void* oldBottom = nullptr;
  std::size_t oldSize = 0;
  __sanitizer_finish_switch_fiber(fakeStack, &oldBottom, &oldSize);
  // Only the main context has no mapping, so only its stack bounds need to be learned here.
  if (resumer->mapping == nullptr) {
    resumer->stackBottom = oldBottom;
    resumer->stackSize = oldSize;
  }
#endif
  resumer->handle = back.fctx;
}

}  // namespace

Dispatcher::Dispatcher() {
  ignoreSigpipeOnce();
  epollDescriptor = epoll_create1(EPOLL_CLOEXEC);
  if (epollDescriptor == -1) {
    throwSystemError("Dispatcher::Dispatcher", "epoll_create1", errno);
  }
  wakeUpDescriptor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeUpDescriptor == -1) {
    // Saved first, because close may change errno.
    int error = errno;
    close(epollDescriptor);
    throwSystemError("Dispatcher::Dispatcher", "eventfd", error);
  }
  epoll_event event = {};
  // Edge-triggered, so one wake-up is reported once; waitForEvents reads the counter until it is
  // empty.
  event.events = EPOLLIN | EPOLLET;
  event.data.fd = wakeUpDescriptor;
  if (epoll_ctl(epollDescriptor, EPOLL_CTL_ADD, wakeUpDescriptor, &event) == -1) {
    int error = errno;
    close(wakeUpDescriptor);
    close(epollDescriptor);
    throwSystemError("Dispatcher::Dispatcher", "epoll_ctl", error);
  }

  // Its handle stays null until the first switch away from the main context, when the fiber that
  // takes over fills it in.
  mainFiber = new NativeFiber();
#ifdef PLATFORM_TSAN
  static_cast<NativeFiber*>(mainFiber)->tsanFiber = __tsan_get_current_fiber();
#endif
  mainContext.fiber = mainFiber;
  mainContext.group = &ownGroup;
  currentContext = &mainContext;
}

Dispatcher::~Dispatcher() {
  for (FiberContext* context = ownGroup.firstContext; context != nullptr; context = context->groupNext) {
    interruptContext(context);
  }
  // Lets the interrupted fibers run and end, so that they park on the free list emptied below. A
  // fiber's stack is unmapped here only if the fiber has parked.
  yield();

  while (freeFirst != nullptr) {
    FiberContext* context = freeFirst;
    freeFirst = context->next;
    auto* fiber = static_cast<NativeFiber*>(context->fiber);
    // The record sits inside the mapping it describes.
    void* mapping = fiber->mapping;
    std::size_t mappingSize = fiber->mappingSize;
#ifdef PLATFORM_ASAN
    // The parked frames (above the saved stack pointer) leave their red
    // zones poisoned; a later mapping at the same address must not inherit
    // them. Frames that returned cleaned up after themselves.
    char* top = static_cast<char*>(mapping) + mappingSize;
    char* low = static_cast<char*>(fiber->handle) - kParkedSlack;
    char* bottom = static_cast<char*>(mapping);
    if (low < bottom) {
      low = bottom;
    }
    __asan_unpoison_memory_region(low, static_cast<std::size_t>(top - low));
#endif
#ifdef PLATFORM_TSAN
    __tsan_destroy_fiber(fiber->tsanFiber);
#endif
    munmap(mapping, mappingSize);
  }
  close(wakeUpDescriptor);
  close(epollDescriptor);
  delete static_cast<NativeFiber*>(mainFiber);
}

void Dispatcher::switchTo(FiberContext* from, FiberContext* to) {
  jumpTo(static_cast<NativeFiber*>(to->fiber), from->fiber);
}

uint64_t Dispatcher::currentTime() const {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds of the monotonic clock, which changes of the wall clock do not move: 12 s and
  // 345678901 ns give 12345.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// Takes the most recently parked fiber if there is one and otherwise builds a new one. Either way
// the context returned is off the free list and waits inside fiberBody for a procedure. Throws if
// the stack cannot be mapped.
FiberContext* Dispatcher::getReusableContext() {
  if (freeFirst != nullptr) {
    FiberContext* context = freeFirst;
    freeFirst = context->next;
    return context;
  }

  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t mappingSize = kStackSize + page;
  void* mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) {
    throwSystemError("Dispatcher::getReusableContext", "mmap", errno);
  }
  // The lowest page stays inaccessible, so an overflow faults instead of
  // running into the neighbouring mapping.
  if (mprotect(mapping, page, PROT_NONE) == -1) {
    int error = errno;
    munmap(mapping, mappingSize);
    throwSystemError("Dispatcher::getReusableContext", "mprotect", error);
  }

  char* top = static_cast<char*>(mapping) + mappingSize;
  // The record occupies the top of the mapping, above the stack, so it needs no allocation of its
  // own and goes away with munmap.
  auto* fiber = new (top - sizeof(NativeFiber)) NativeFiber();
  fiber->mapping = mapping;
  fiber->mappingSize = mappingSize;
#ifdef PLATFORM_TSAN
  fiber->tsanFiber = __tsan_create_fiber(0);
#endif
  // The stack starts at the next 64-byte boundary below the record. With a record of 40 bytes, it
  // starts 64 bytes below the top, which leaves 2097152 - 64 = 2097088 bytes above the guard page.
  char* stackTop = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(fiber) & ~uintptr_t(63));
  fiber->stackBottom = static_cast<char*>(mapping) + page;
  fiber->stackSize = static_cast<std::size_t>(stackTop - static_cast<char*>(mapping)) - page;
  fiber->handle = fctx::make_fcontext(stackTop, fiber->stackSize, [](fctx::transfer_t transfer) {
    auto* start = static_cast<FiberStart*>(transfer.data);
#ifdef PLATFORM_ASAN
    const void* oldBottom = nullptr;
    std::size_t oldSize = 0;
    __sanitizer_finish_switch_fiber(nullptr, &oldBottom, &oldSize);
#endif
    // The creator is the running context of the dispatcher.
    auto* creator = static_cast<NativeFiber*>(start->dispatcher->currentContext->fiber);
#ifdef PLATFORM_ASAN
    if (creator->mapping == nullptr) {
      creator->stackBottom = oldBottom;
      creator->stackSize = oldSize;
    }
#endif
    // The creator's saved context arrives with this first entry and must be stored before
    // fiberBody switches back to it.
    creator->handle = transfer.fctx;
    *threadExceptionState() = ExceptionState{nullptr, 0};
    start->dispatcher->fiberBody(start->self);
  });

  // The new fiber sets up its context on its own stack, parks it on the
  // (empty) free list and switches straight back.
  assert(freeFirst == nullptr);
  FiberStart start{this, fiber};
  // Returns when fiberBody has put its context on the free list; currentContext is still the
  // creator throughout.
  jumpTo(fiber, &start);

  FiberContext* context = freeFirst;
  freeFirst = context->next;
  return context;
}

// The body of every fiber except the main one; it never returns. The context lives on the fiber's
// own stack, so pointers to it stay valid until the stack is unmapped.
void Dispatcher::fiberBody(void* fiber) {
  FiberContext context;
  context.fiber = fiber;
  context.next = nullptr;
  freeFirst = &context;
  // Goes back to getReusableContext. The next switch to this fiber comes from dispatch, after
  // spawnInGroup has set the procedure.
  switchTo(&context, currentContext);

  for (;;) {
    // An exception derived from std::exception ends the procedure but not the fiber, which goes on
    // to be parked and reused.
    try {
      context.procedure();
    } catch (const std::exception&) {
    }
    // Captured state goes now, not when the fiber is reused.
    context.procedure = nullptr;
    if (context.group != nullptr) {
      releaseFiberGroupMember(context);
      // From here on the context may be given a new procedure, so it must already be out of its
      // group's list.
      releaseContext(context);
    }
    // Returns when this fiber has been given new work. That can happen without a switch: a remote
    // procedure started inside dispatch may take this very context from the free list.
    dispatch();
  }
}

// Unlinks the context from its group's doubly linked list. When the last member leaves, every
// fiber waiting for the group becomes ready, in the order of the waiter list.
void Dispatcher::releaseFiberGroupMember(FiberContext& context) {
  FiberGroupRecord* group = context.group;
  if (context.groupPrev != nullptr) {
    context.groupPrev->groupNext = context.groupNext;
  } else {
    group->firstContext = context.groupNext;
  }
  if (context.groupNext != nullptr) {
    context.groupNext->groupPrev = context.groupPrev;
  } else {
    group->lastContext = context.groupPrev;
  }
  context.groupPrev = nullptr;
  context.groupNext = nullptr;

  if (group->firstContext == nullptr && group->firstWaiter != nullptr) {
    // Each waiter is marked as queued, so a later makeReady cannot link it
    // into the ready queue a second time.
    FiberContext* waiter = group->firstWaiter;
    group->firstWaiter = nullptr;
    group->lastWaiter = nullptr;
    while (waiter != nullptr) {
      // Read before makeReady, which clears next in order to link the waiter into the ready queue.
      FiberContext* following = waiter->next;
      makeReady(waiter);
      waiter = following;
    }
  }
}

// The free list, the waiter list and the ready queue all link through next, so a context may be in
// only one of them at a time.
void Dispatcher::releaseContext(FiberContext& context) {
  context.next = freeFirst;
  freeFirst = &context;
}

// Appends to the end of the queue, so fibers run in the order they became ready. Queuing a context
// twice would cut off the entries behind it, hence the flag.
void Dispatcher::makeReady(FiberContext* context) {
  if (context->inReadyQueue) {
    return;
  }
  context->next = nullptr;
  context->inReadyQueue = true;
  if (readyLast != nullptr) {
    readyLast->next = context;
  } else {
    readyFirst = context;
  }
  readyLast = context;
}

// A fiber blocked in an operation has an interrupt procedure, which ends that wait. Without one,
// the flag is left for takeInterruptFlag to find later.
void Dispatcher::interruptContext(FiberContext* context) {
  if (context->interrupted) {
    return;
  }
  if (context->interruptProcedure) {
    // Moved out and cleared before the call, so that a second interrupt sets the flag instead of
    // running the same procedure again.
    std::function<void()> procedure = std::move(context->interruptProcedure);
    context->interruptProcedure = nullptr;
    procedure();
  } else {
    context->interrupted = true;
  }
}

bool Dispatcher::takeInterruptFlag() {
  if (currentContext->interrupted) {
    // Reading the flag consumes it, so one interrupt is reported once.
    currentContext->interrupted = false;
    return true;
  }
  return false;
}

void Dispatcher::addTimerEntry(uint64_t deadline, FiberContext* context) {
  // A multimap inserts after the entries with an equal key.
  timers.emplace(deadline, context);
}

void Dispatcher::cancelTimerEntry(uint64_t deadline, FiberContext* context) {
  // The fiber is already due to run. This is the case after expireTimers, which removes the timer
  // entry when it queues the fiber.
  if (context->inReadyQueue) {
    return;
  }
  for (auto entry = timers.lower_bound(deadline); entry != timers.end(); ++entry) {
    // Several fibers may share a deadline, so the context decides which entry goes; lower_bound
    // finds the first entry with that deadline.
    if (entry->second == context) {
      makeReady(context);
      timers.erase(entry);
      return;
    }
  }
}

void Dispatcher::expireTimers(uint64_t now, bool resetInterruptProcedures) {
  while (!timers.empty() && timers.begin()->first <= now) {
    FiberContext* context = timers.begin()->second;
    if (resetInterruptProcedures) {
      context->interruptProcedure = nullptr;
    }
    makeReady(context);
    timers.erase(timers.begin());
  }
}

// Called by a fiber that has to wait or has ended; returns when that fiber is chosen again. Ready
// fibers go first, then completions, and epoll is asked only when both are empty.
void Dispatcher::dispatch() {
  FiberContext* next = nullptr;
  for (;;) {
    // The clock is read only when some fiber sleeps.
    uint64_t now = timers.empty() ? 0 : currentTime();
    if (!timers.empty()) {
      expireTimers(now, false);
    }

    if (readyFirst != nullptr) {
      next = readyFirst;
      readyFirst = next->next;
      if (readyFirst == nullptr) {
        readyLast = nullptr;
      }
      next->inReadyQueue = false;
      break;
    }

    if (!completions.empty()) {
      FiberContext* completed = completions.front();
      completions.pop_front();
      if (completed == nullptr) {
        runRemoteProcedures();
        // The new fibers are in the ready queue now, so the next pass finds them.
        continue;
      }
      // The ready queue is empty at this point, so the fiber can run at once without passing
      // through it.
      next = completed;
      break;
    }

    int timeout = -1;
    if (!timers.empty()) {
      // Cannot wrap around: entries due by now were removed above. A deadline of 5250 at time 5000
      // gives a timeout of 250 ms; without timers it stays -1, which waits without limit.
      uint64_t wait = timers.begin()->first - now;
      timeout = wait > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(wait);
    }
    waitForEvents(timeout, "Dispatcher::dispatch");
  }

  // A fiber can choose itself, for instance when its own operation completed at once; then there
  // is nothing to switch.
  if (next != currentContext) {
    FiberContext* from = currentContext;
    currentContext = next;
    switchTo(from, next);
  }
}

// Collects due timers and finished operations without blocking, then lets the other ready fibers
// run. With 20 completions waiting it takes 16, polls again and takes the remaining 4. If no fiber
// is ready, it returns without a switch.
void Dispatcher::yield() {
  for (;;) {
    expireTimers(currentTime(), true);
    waitForEvents(0, "Dispatcher::yield");
    if (completions.empty()) {
      break;
    }
    for (int taken = 0; taken < kYieldBatch && !completions.empty(); ++taken) {
      FiberContext* completed = completions.front();
      completions.pop_front();
      if (completed == nullptr) {
        runRemoteProcedures();
      } else {
        // The fiber may stay queued while others run. With the procedure cleared, an interrupt in
        // that time sets the flag instead of cancelling an operation that has ended.
        completed->interruptProcedure = nullptr;
        makeReady(completed);
      }
    }
  }

  if (readyFirst != nullptr) {
    // The caller goes behind the fibers already queued, so they all get a turn before it
    // continues.
    makeReady(currentContext);
    dispatch();
  }
}

void Dispatcher::waitForEvents(int timeoutMs, const char* method) {
  epoll_event events[kMaxEvents];
  int count = epoll_wait(epollDescriptor, events, timeoutMs == 0 ? kYieldBatch : kMaxEvents, timeoutMs);
  if (count == -1) {
    if (errno == EINTR) {
      // A signal counts as a wait without events; both callers loop or recheck their queues.
      return;
    }
    throwSystemError(method, "epoll_wait", errno);
  }

  for (int i = 0; i < count; ++i) {
    int socket = events[i].data.fd;
    uint32_t flags = events[i].events;
    if (socket == wakeUpDescriptor) {
      uint64_t counter;
      while (read(wakeUpDescriptor, &counter, sizeof(counter)) == static_cast<ssize_t>(sizeof(counter))) {
      }
      // At most one null marker is queued at a time, since a single run of runRemoteProcedures
      // takes every waiting procedure.
      if (!wakeUpQueued) {
        wakeUpQueued = true;
        completions.push_back(nullptr);
      }
      continue;
    }
    if (socket < 0 || static_cast<std::size_t>(socket) >= watches.size()) {
      continue;
    }
    Watch& watch = watches[static_cast<std::size_t>(socket)];
    // Errors and hang-ups also trigger the attempt, so that the system call itself can report the
    // outcome to the waiting fiber.
    if (watch.reader != nullptr && (flags & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0) {
      IoOperation* operation = watch.reader;
      // If the attempt cannot finish yet, the operation keeps its slot and waits for the next
      // edge.
      if (operation->attempt(*operation)) {
        watch.reader = nullptr;
        complete(*operation);
      }
    }
    if (watch.writer != nullptr && (flags & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
      IoOperation* operation = watch.writer;
      if (operation->attempt(*operation)) {
        watch.writer = nullptr;
        complete(*operation);
      }
    }
  }
}

void Dispatcher::runRemoteProcedures() {
  wakeUpQueued = false;
  std::deque<std::function<void()>> procedures;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The swap keeps the lock short and lets the procedures be spawned without it. Clearing the
    // flag under the same lock makes the next remoteSpawn write a new wake-up.
    procedures.swap(remoteProcedures);
    remoteNotificationSent = false;
  }
  for (auto& procedure : procedures) {
    spawnInGroup(ownGroup, std::move(procedure));
  }
}

// Callable from any thread. Several calls before the dispatcher empties the queue cause only one
// write to the eventfd.
void Dispatcher::remoteSpawn(std::function<void()>&& procedure) {
  std::lock_guard<std::mutex> guard(lock);
  remoteProcedures.push_back(std::move(procedure));
  if (!remoteNotificationSent) {
    remoteNotificationSent = true;
    uint64_t one = 1;
    if (write(wakeUpDescriptor, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
      int error = errno;
      // The procedure stays queued; the next call tries the wake-up again.
      remoteNotificationSent = false;
      throwSystemError("Dispatcher::remoteSpawn", "write", error);
    }
  }
}

void Dispatcher::spawnInGroup(FiberGroupRecord& group, std::function<void()>&& procedure) {
  // Comes before any change to the group, so a failure to get a stack leaves the group as it was.
  FiberContext* context = getReusableContext();
  if (group.firstContext == nullptr) {
    group.firstContext = context;
    group.firstWaiter = nullptr;
    context->groupPrev = nullptr;
  } else {
    context->groupPrev = group.lastContext;
    group.lastContext->groupNext = context;
  }
  group.lastContext = context;
  // A reused context may still carry an interrupt meant for its previous procedure.
  context->interrupted = false;
  context->group = &group;
  context->groupNext = nullptr;
  context->procedure = std::move(procedure);
  // Only queued: the procedure starts when the running fiber next gives way.
  makeReady(context);
}

bool Dispatcher::watchSocket(int socket) {
  epoll_event event = {};
  // Registered once for both directions and edge-triggered, so starting an operation needs no
  // further epoll_ctl call.
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.fd = socket;
  if (epoll_ctl(epollDescriptor, EPOLL_CTL_ADD, socket, &event) == -1) {
    return false;
  }
  if (static_cast<std::size_t>(socket) >= watches.size()) {
    watches.resize(static_cast<std::size_t>(socket) + 1);
  }
  // Descriptor numbers are reused, so the slots are reset. The table is indexed by descriptor:
  // socket 40 needs at least 41 entries.
  watches[static_cast<std::size_t>(socket)] = Watch();
  return true;
}

int Dispatcher::closeSocket(int socket) {
  if (socket >= 0 && static_cast<std::size_t>(socket) < watches.size()) {
    Watch& watch = watches[static_cast<std::size_t>(socket)];
    for (IoOperation** slot : {&watch.reader, &watch.writer}) {
      if (*slot != nullptr) {
        IoOperation* operation = *slot;
        *slot = nullptr;
        // The waiting fiber is woken with its operation marked as aborted; otherwise it would wait
        // on a descriptor that no longer exists.
        operation->aborted = true;
        complete(*operation);
      }
    }
  }
  // Explicit removal: a descendant process may still hold the socket open.
  epoll_ctl(epollDescriptor, EPOLL_CTL_DEL, socket, nullptr);
  return close(socket) == -1 ? errno : 0;
}

// The result points into watches, which watchSocket may reallocate, so it must not be kept across
// a switch.
IoOperation*& Dispatcher::slotOf(IoOperation& operation) {
  Watch& watch = watches[static_cast<std::size_t>(operation.socket)];
  return operation.direction == IoOperation::Direction::read ? watch.reader : watch.writer;
}

void Dispatcher::startOperation(IoOperation& operation) {
  operation.context = currentContext;
  // Trying first is required with edge triggering: readiness reported while no operation was
  // waiting is not reported again.
  if (operation.attempt(operation)) {
    complete(operation);
    return;
  }
  IoOperation*& slot = slotOf(operation);
  assert(slot == nullptr && "one read and one write at a time per socket");
  // Only the pointer is stored, so the operation must stay alive until it completes.
  slot = &operation;
}

void Dispatcher::cancelOperation(IoOperation& operation) {
  if (operation.interrupted) {
    return;
  }
  if (operation.completed) {
    // Too late to cancel: the result stands and the next interruptible
    // operation of that fiber throws.
    operation.context->interrupted = true;
  } else {
    // Emptied before completion, so that a later event does not attempt an operation that has
    // ended.
    slotOf(operation) = nullptr;
    operation.aborted = true;
    complete(operation);
  }
  operation.interrupted = true;
}

// Queues the fiber for dispatch or yield rather than running it here. The caller must already have
// emptied the operation's slot if it had one.
void Dispatcher::complete(IoOperation& operation) {
  operation.completed = true;
  completions.push_back(operation.context);
}

}  // namespace platform_system
