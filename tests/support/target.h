#pragma once

// What the installer shows and fetches on each processor a release is built
// for, written out here rather than taken from the program's own table, so a
// wrong row there shows up as a failing test.

#include <string>

namespace support {

struct TargetValues {
  std::string osRow;        // the OS row's message, "Linux/amd64"
  std::string nodeArchive;  // "node-v22.13.1-linux-x64.tar.xz"
  std::string nodeTop;      // the archive's top directory, "node-v22.13.1-linux-x64"
  std::string nodeSha256;   // the archive's published digest
};

// The values for the processor this test program was built for: what the
// library linked into it does.
const TargetValues& buildTarget();

// The values for the processor of the installer executable the end-to-end
// tests run (installerPath()), read from its ELF header: an arm64 release
// run under an emulator shows arm64 values to an x86-64 test program.
const TargetValues& installerTarget();

}  // namespace support
