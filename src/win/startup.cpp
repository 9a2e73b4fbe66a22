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

// Stands only if the generator fails: a zero, a line feed and 0xff stop the
// string copies that overrun buffers most often.
std::uintptr_t __stack_chk_guard = 0xff0a00;

// The stack is smashed: end at once, as Windows' own check does, and run no
// exit handler that could trust it.
[[noreturn]] void __stack_chk_fail()
{
	TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
	__builtin_trap();
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// Constructors run before main, so no protected frame is live yet.
__attribute__((constructor)) void seed_stack_guard()
{
	RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard);
}

} // namespace
