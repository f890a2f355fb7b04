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

TestBedStatus EnterHidrawTestBed();

}  // namespace corvale::virt
