/*
 * Prefixes messages to stderr with one stored name, taken from the invocation name on first use
 * unless SetProgramName replaces it.
 */
#include "programname.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace {

std::string NameOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // Without a slash the whole path is the file name.
    const std::string_view file = slash == path.npos ? path : path.substr(slash + 1);
    return file == "vistreld" ? "vistreld" : "vistrel";
}

std::string& Name() {
    static std::string name = NameOf(program_invocation_short_name);
    return name;
}

} // namespace

void SetProgramName(std::string_view argv0) {
    Name() = NameOf(argv0);
}

const std::string& ProgramName() {
    return Name();
}

std::string MessageLine(std::string_view line) {
    std::string text = Name();
    text += ": ";
    text += line;
    text += '\n';
    return text;
}

void Say(std::string_view line) {
    std::fputs(MessageLine(line).c_str(), stderr);
}

void SayOnce(std::string_view line) {
    static std::mutex lock;
    static std::set<std::string, std::less<>> said;
    const std::lock_guard<std::mutex> guard(lock);
    // The insertion succeeds only for a new line, and the lock makes that test and the write one
    // step.
    if (said.emplace(line).second) {
        Say(line);
    }
}
