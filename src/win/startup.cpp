// The stack protector's guard and its failure handler, in place of MinGW's
// libssp. That library seeds the guard through a cryptographic provider
// (CryptAcquireContextA), which loads nine more DLLs at every start and, under
// Wine, makes a run half again as long or more; the system's generator gives
// the same randomness and loads nothing.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <ntsecapi.h>

#include <cstdint>

// The compiler's protected functions use these two names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

// Stands until the guard is seeded: a zero, a line feed and 0xff stop the
// string copies that overrun buffers most often.
std::uintptr_t __stack_chk_guard = 0xff0a00;

// The stack is smashed: end at once and run no exit handler that could trust
// it. Windows' own check ends the process with the fail-fast instruction, but
// 32-bit Wine takes that for an ordinary exception and starts the debugger.
[[noreturn]] void __stack_chk_fail()
{
	TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
	__builtin_trap();
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// Constructors run before main, so no protected frame is live yet. This one
// changes the guard that its own frame would be checked against.
__attribute__((constructor, no_stack_protector)) void seed_stack_guard()
{
	std::uintptr_t seed = 0;
	if (RtlGenRandom(&seed, sizeof seed) == FALSE) {
		// As C runtimes seed their own cookie when nothing better is there:
		// what differs per run and is at hand without loading anything.
		FILETIME now;
		GetSystemTimeAsFileTime(&now);
		LARGE_INTEGER counter;
		QueryPerformanceCounter(&counter);
		const auto stack = reinterpret_cast<std::uintptr_t>(&seed);
		seed = now.dwLowDateTime ^ (static_cast<std::uintptr_t>(now.dwHighDateTime) << 16U) ^
			GetCurrentProcessId() ^ (static_cast<std::uintptr_t>(GetCurrentThreadId()) << 8U) ^
			GetTickCount() ^ static_cast<std::uintptr_t>(counter.QuadPart) ^ (stack << 4U);
		// What differs is mostly in the low bytes: spread it over all of
		// them, so that no byte of the guard is the same run after run.
		constexpr unsigned half = 4 * sizeof seed;
		constexpr auto odd = static_cast<std::uintptr_t>(0x9e3779b97f4a7c15ULL);
		for (int round = 0; round < 2; ++round) {
			seed ^= seed >> half;
			seed *= odd;
		}
		seed ^= seed >> half;
	}
	__stack_chk_guard = seed;
}

} // namespace
