/*
 * Entry point that passes the command-line arguments to runEngine and returns its result as the
 * exit status.
 */
#include "kestrune.h"

int main(int argc, char** argv) { return runEngine(argc, argv); }
