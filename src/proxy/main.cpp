// Program entry: prepares the process, then either runs `check` on this thread alone or builds the
// runtime and runs the main task on it to its end.

#include <string>
#include <vector>

#include "src/platform/process.hpp"
#include "src/proxy/check_client.hpp"
#include "src/proxy/command_line.hpp"
#include "src/proxy/runtime.hpp"

int main(int argc, char** argv) {
  velkor::platform::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  // `check` asks the running proxy one question and exits: it needs neither worker threads nor the
  // runtime, and starting them would cost more than the question itself.
  if (velkor::proxy::select_mode(args) == velkor::proxy::Mode::Check) {
    velkor::platform::exit_now(velkor::proxy::run_check(velkor::proxy::check_arguments(args)));
  }
  velkor::proxy::run_main_task(velkor::proxy::async_main(std::move(args)));
  return 0;
}
