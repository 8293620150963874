#include "creator/ui/StartUp.h"

int main(int argc, char** argv) { return runJRFCreator(argc, argv); }
