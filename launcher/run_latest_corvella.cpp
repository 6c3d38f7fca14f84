// The launcher program: starts the newest installed build of Corvella.
#include "launcher/launcher.h"

int main(int argc, char **argv) { return Launcher_Main(argc, argv); }
