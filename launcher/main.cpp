#include "app/shell/helper_dispatch.h"

int main(int argc, char** argv) {
  if (auto helper_exit = q72::dispatch_helper_mode(argc, argv)) return *helper_exit;
  return 0;
}
