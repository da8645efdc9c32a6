// tov2htm: writes the snippet base as a static HTML site.
#include "lister/run.h"

int main(int argc, char** argv) { return tov::ListerMain(argc, argv); }
