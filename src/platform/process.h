#pragma once

#include <QString>

// Facts about the running process that only the system knows.
namespace ProcessFacts {
// The program file this process runs, every link followed; empty when the
// system cannot tell.
QString programFile();
} // namespace ProcessFacts
