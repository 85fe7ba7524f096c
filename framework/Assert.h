#pragma once

// Internal invariants stay checked in every build type: a failed check prints the
// expression text, the source file and the line to stderr and aborts.
// (assert() is not used anywhere, because NDEBUG removes it.)

namespace murvane {
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line) noexcept;
}

#define MURVANE_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::murvane::assertionFailed(#expr, __FILE__, __LINE__))
