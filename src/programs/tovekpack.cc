// tovekpack: builds an update packet (TOVEK00.dbf/.fpt) from a folder of
// snippet sources. See examples/README.md for the source format.
#include "packer/run.h"

int main(int argc, char** argv) { return tov::packer::PackerMain(argc, argv); }
