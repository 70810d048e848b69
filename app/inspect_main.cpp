// selvor-inspect: what selvor will make of an XSVF file, read without an adapter.
#include "app/inspect.h"
#include "selvor_version.h"

int main(int argc, char** argv) { return run_inspect(argc, argv, SELVOR_PROJECT_VERSION); }
