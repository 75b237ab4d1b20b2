// The parts of the snapshot's path that the files kept beside it (temporary files, the lock
// file) are named from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SplitPath {
    std::string folder; // "." for a bare name, "/" for a name in the root
    std::string name;
};

SplitPath SplitSnapshotPath(const std::string& path);

// FNV-1a of a file name: fixed for good, since files left by an earlier run are recognised by
// it.
std::uint64_t SnapshotNameHash(const char* name, std::size_t length);
