/*
 * Checks that a default LocalProxyEvent is a LogAudit with an empty action and empty object
 * metadata. It also checks that copying an AppState shares its rule set and event ring rather than
 * duplicating them. A rule written through the original is read through the copy, and events
 * published through either copy land in one ring. for_handlers hands out the same two pointers.
 */
#include "src/state/app_state.hpp"

#include <memory>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace velkor::state {
namespace {

TEST(LocalProxyEventTest, DefaultIsEmptyAuditWithEmptyObject) {
  const model::LocalProxyEvent event;
  ASSERT_TRUE(std::holds_alternative<model::LogAudit>(event));
  EXPECT_EQ(std::get<model::LogAudit>(event).action, "");
  EXPECT_TRUE(std::get<model::LogAudit>(event).metadata.is_object());
  EXPECT_TRUE(std::get<model::LogAudit>(event).metadata.as_object().empty());
}

TEST(AppStateTest, CopiesShareRulesAndRing) {
  // The ring is created with the engine's capacity, and creation can fail, so the result is
  // checked before it is used.
  auto ring = EventRing::create(tormid::engine::EVENT_RING_CAPACITY);
  ASSERT_TRUE(ring.has_value());
  const AppState original{std::make_shared<RuleSet>(), "key", "https://cloud.example",
                          std::shared_ptr<EventRing>(std::move(*ring))};
  const AppState copy = original;

  net::io_context ctx;
  std::vector<model::InterceptorRule> seen_before;
  std::vector<model::InterceptorRule> seen_after;
  model::InterceptorRule rule;
  rule.id = 7;
  rule.name = "no internal hostnames in prompts";
  rule.pattern = R"(\binternal\.example\b)";
  rule.action = "BLOCK";
  // Everything runs as one coroutine on a single io_context, and ctx.run returns once it has
  // finished.
  net::co_spawn(
      ctx,
      [&]() -> net::awaitable<void> {
        seen_before = *co_await copy.rules->read();
        {
          auto guard = co_await original.rules->write();
          *guard = {rule};
        }
        seen_after = *co_await copy.rules->read();
      },
      net::detached);
  ctx.run();
  EXPECT_TRUE(seen_before.empty());
  EXPECT_EQ(seen_after, std::vector<model::InterceptorRule>{rule});

  original.events->publish(model::LogBlock{"reason", "payload"});
  copy.events->publish(model::LogAudit{"blocked", {{"rule", "x"}}});
  // Two publishes through two copies land in one ring: the cursor reads 1, and slot 0 holds the
  // event published through the original.
  EXPECT_EQ(copy.events->cursor(), 1);
  EXPECT_EQ(original.events->get(0), model::LocalProxyEvent(model::LogBlock{"reason", "payload"}));

  // The handlers' part shares the same two objects.
  const HandlerState handlers = copy.for_handlers();
  EXPECT_EQ(handlers.rules, original.rules);
  EXPECT_EQ(handlers.events, original.events);
}

}  // namespace
}  // namespace velkor::state
