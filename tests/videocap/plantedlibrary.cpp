// A library planted where a plug-in path taken relative to the working folder would lead: its
// constructor creates the file VISTREL_PLANTED_MARKER names, so that a test sees whether it
// ever ran inside the program.
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void Planted() {
    if (const char* marker = std::getenv("VISTREL_PLANTED_MARKER")) {
        const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

} // namespace
