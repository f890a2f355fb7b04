#pragma once

// A private world for hidraw tests: the calling process gets its own mount namespace with an
// empty /sys and a small /dev of its own, so that served hidraw nodes and their sysfs entries
// are seen by this process and its children only. Call first thing in main, before any thread
// exists: the namespace belongs to the calling thread.
namespace corvale::virt {

enum class TestBedStatus {
    Ready,
    Unavailable,  // not root, no /dev/fuse, or namespaces not permitted: the caller skips
};

// Exit code that CTest counts as a skipped test (SKIP_RETURN_CODE).
inline constexpr int kSkipExitCode = 77;

// Set to 1 where every test bed must run (the project's test command, after its set-up):
// a missing piece is then a failure, not a skip.
inline constexpr const char* kRequireTestBedsVariable = "CORVALE_REQUIRE_TEST_BEDS";

// Prints why a test bed cannot run and returns the exit code for it: kSkipExitCode, or 1
// when kRequireTestBedsVariable is set to 1.
int TestBedMissing(const char* reason);

TestBedStatus EnterHidrawTestBed();

}  // namespace corvale::virt
