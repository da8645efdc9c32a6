// One run of the packet builder, from its command line to its exit status.
#pragma once

namespace tov::packer {

// The whole program: reads the snippet sources named on the command line,
// prints one line per area, and writes the packet (or with --check only
// checks). Returns the exit status: 0 done, 1 a source or the packet has a
// fault, 2 a wrong command line.
int PackerMain(int argc, const char* const* argv);

}  // namespace tov::packer
