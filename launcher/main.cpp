// The executable's entry on Linux; Windows enters through WinMain in
// windows_main.cpp.
#ifndef _WIN32
#include "launcher/start_interface.h"

int main(int argc, char** argv) { return q72::launcher::run_launcher(argc, argv); }
#endif
