// Publish throughput of the audit event ring with one and with eight concurrent producers.

#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "src/state/app_state.hpp"

namespace {

using velkor::state::EventRing;
using velkor::model::LocalProxyEvent;
using velkor::model::LogAudit;
using velkor::model::LogBlock;

EventRing& shared_ring() {
  static const std::unique_ptr<EventRing> ring = [] {
    auto created = EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
    if (!created) std::abort();
    return std::move(*created);
  }();
  return *ring;
}

// An event without heap memory: measures the ring alone (claim, slot store, cursor).
void BM_PublishSmallEvent(benchmark::State& state) {
  EventRing& ring = shared_ring();
  for (auto _ : state) ring.publish(LocalProxyEvent{LogAudit{"redacted"}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishSmallEvent)->Threads(1)->Threads(8)->UseRealTime();

// A blocked request's event as a handler builds it: a 300-byte redacted payload, built per publish,
// replacing (and releasing) the event from one lap earlier.
void BM_PublishBlockEvent(benchmark::State& state) {
  EventRing& ring = shared_ring();
  const std::string payload(300, 'x');
  for (auto _ : state) {
    ring.publish(LocalProxyEvent{LogBlock{"AWS access key ID (secret)", payload}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublishBlockEvent)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
