/*
 * Hands the program's arguments to runJRFCreator and returns its exit status.
 */
#include "creator/ui/startup/StartUp.h"

int main(int argc, char** argv) { return runJRFCreator(argc, argv); }
