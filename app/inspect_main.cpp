// selvor-inspect: what selvor will make of an XSVF file, read without an adapter.
#include "app/inspect.h"

int main(int argc, char** argv) { return run_inspect(argc, argv, PROJECT_VERSION); }
