#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The limits the operating system sets on this process.
namespace ProcessLimits {

struct OpenFiles {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// The open-file limit now; nothing when it cannot be read.
std::optional<OpenFiles> openFiles();

// Raises the soft open-file limit to the hard one, so that the links, the
// uploads and the database never run short of file handles while something
// else holds many. The limits after the call (the same as before when they
// could not be raised, with *error set); nothing when they cannot be read.
std::optional<OpenFiles> raiseOpenFiles(std::string* error);

// Sets both open-file limits of this process (as a service manager does for
// its services); false when the system refuses. Safe between fork and exec.
bool setOpenFiles(std::uint64_t soft, std::uint64_t hard);

} // namespace ProcessLimits
