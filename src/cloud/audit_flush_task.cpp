#include "src/cloud/audit_flush_task.hpp"

namespace velkor::cloud {

boost::asio::awaitable<void> audit_flush_task(std::string, std::string, std::shared_ptr<proxy::EventRing>,
                                              std::shared_ptr<tormid::engine::Sequence>) {
  co_return;
}

}  // namespace velkor::cloud
