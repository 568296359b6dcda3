// Program entry: prepares the process, builds the runtime and runs the main task on it to its end.

#include <string>
#include <vector>

#include "src/platform/process.hpp"
#include "src/proxy/command_line.hpp"
#include "src/proxy/runtime.hpp"

int main(int argc, char** argv) {
  velkor::platform::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  velkor::proxy::run_main_task(velkor::proxy::async_main(std::move(args)));
  return 0;
}
