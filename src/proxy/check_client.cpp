#include "src/proxy/check_client.hpp"

#include "src/platform/process.hpp"

namespace velkor::proxy {

boost::asio::awaitable<int> run_check(std::vector<std::string>) {
  platform::write_stderr("velkor-proxy check is not available yet in this build.\n");
  co_return 2;
}

}  // namespace velkor::proxy
