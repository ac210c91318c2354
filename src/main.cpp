/*
 * Hands the command line to qv::run and exits with its result.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return qv::run(argc, argv); }
