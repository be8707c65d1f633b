/*
 * Reads and changes this process's open-file limits through getrlimit and setrlimit.
 * raiseOpenFiles lifts the soft limit to the hard one, for example from 1024 of 524288 to 524288
 * of 524288, and reports the limits in force afterwards.
 */
#include "platform/processlimits.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace ProcessLimits {

std::optional<OpenFiles> openFiles() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    return OpenFiles{std::uint64_t(limit.rlim_cur), std::uint64_t(limit.rlim_max)};
}

std::optional<OpenFiles> raiseOpenFiles(std::string* error) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (error)
            *error = std::strerror(errno);
        return std::nullopt;
    }
    // Already at the ceiling: there is nothing to set and no error.
    if (limit.rlim_cur == limit.rlim_max)
        return OpenFiles{std::uint64_t(limit.rlim_cur), std::uint64_t(limit.rlim_max)};
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        if (error)
            *error = std::strerror(errno);
        // A refused raise still reports the unchanged limits, not nothing.
        return OpenFiles{std::uint64_t(limit.rlim_cur), std::uint64_t(limit.rlim_max)};
    }
    return OpenFiles{std::uint64_t(raised.rlim_cur), std::uint64_t(raised.rlim_max)};
}

bool setOpenFiles(std::uint64_t soft, std::uint64_t hard) {
    const rlimit limit{rlim_t(soft), rlim_t(hard)};
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace ProcessLimits
