/*
 * Passes the command line to workerMain and returns its exit code.
 */
#include "Worker.h"

int main(int argc, char** argv) { return Quenlo::workerMain(argc, argv); }
