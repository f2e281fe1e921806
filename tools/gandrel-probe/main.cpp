#include "probe_main.h"

int main(int argc, char** argv) { return probe::Main(argc, argv); }
