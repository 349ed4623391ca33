#include <cstdio>

int main() {
  std::printf("brantel-host: nothing to drive yet\n");
  return 0;
}
