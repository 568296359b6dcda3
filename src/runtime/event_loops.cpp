/*
 * Builds the loops of an EventLoops, each io_context carrying a service that points back at its
 * owner, runs one thread per loop and stops them. From an executor alone, of() and placer()
 * recover that owner, so new work can be spread over its loops round robin.
 */
#include "src/runtime/event_loops.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <cassert>

namespace velkor::runtime {
namespace {

// Marks an io_context as a loop of an EventLoops, so that code holding only an executor can find
// the set it belongs to.
class OwnerService final : public net::execution_context::service {
 public:
  using key_type = OwnerService;
  static inline net::execution_context::id id;

  explicit OwnerService(net::execution_context& context, EventLoops* owner = nullptr)
      : service{context}, owner_{owner} {}
  [[nodiscard]] EventLoops* owner() const { return owner_; }

 private:
  void shutdown() override {}
  EventLoops* owner_;
};

}  // namespace

// The work guard keeps run() from returning while a loop is idle; the service is made here so that
// of() can find the owner.
EventLoops::Loop::Loop(EventLoops* owner) : context{1}, work{net::make_work_guard(context)} {
  net::make_service<OwnerService>(context, owner);
}

EventLoops::EventLoops(std::size_t count) {
  assert(count > 0);
  loops_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>(this));
}

EventLoops::~EventLoops() { stop(); }

void EventLoops::start(const ThreadStarter& start_thread) {
  threads_.reserve(loops_.size());
  for (auto& loop : loops_) {
    net::io_context& context = loop->context;
    threads_.push_back(start_thread([&context] { context.run(); }));
  }
}

void EventLoops::stop() {
  for (auto& loop : loops_) {
    loop->work.reset();
    // Every loop is told to stop before any thread is joined, so the loops wind down together
    // rather than one after another.
    loop->context.stop();
  }
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Clearing makes a second call, such as the destructor's after an explicit stop(), join nothing.
  threads_.clear();
}

net::any_io_executor EventLoops::executor(std::size_t index) const {
  assert(index < loops_.size());
  return loops_[index]->context.get_executor();
}

net::any_io_executor EventLoops::next() {
  // Relaxed order is enough because only the counter's spread matters. With 3 loops, the counts 0,
  // 1, 2, 3 give loops 0, 1, 2, 0.
  return executor(next_.fetch_add(1, std::memory_order_relaxed) % loops_.size());
}

EventLoops* EventLoops::of(const net::any_io_executor& ex) {
  net::execution_context& context = net::query(ex, net::execution::context);
  // Checking first keeps use_service from adding an ownerless service to a foreign context.
  if (!net::has_service<OwnerService>(context)) return nullptr;
  return net::use_service<OwnerService>(context).owner();
}

}  // namespace velkor::runtime

namespace velkor::runtime {

std::function<net::any_io_executor()> EventLoops::placer(const net::any_io_executor& ex) {
  // The returned function holds the raw pointer, so it may be called only while that EventLoops
  // lives.
  if (EventLoops* loops = of(ex)) return [loops] { return loops->next(); };
  return [ex] { return ex; };
}

}  // namespace velkor::runtime
