#include <cstdio>

int main() {
  std::puts("velkor-proxy 0.1.0");
  return 0;
}
