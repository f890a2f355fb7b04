#include <gtest/gtest.h>

#include "virtual/hidraw/test_bed.h"

#if defined(__SANITIZE_THREAD__)
// A served device's server child is forked while other devices' watcher threads run; the
// child starts threads of its own and never returns to the test's code.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

// The namespace must exist before any test starts a thread; listing the tests needs none.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) &&
        corvale::virt::EnterHidrawTestBed() != corvale::virt::TestBedStatus::Ready) {
        return corvale::virt::TestBedMissing("hidraw test bed unavailable (needs root, /dev/fuse and mount namespaces)");
    }
    return RUN_ALL_TESTS();
}
