#include <gtest/gtest.h>

#include <cstdio>

#include "virtual/hidraw/test_bed.h"

// The namespace must exist before any test starts a thread; listing the tests needs none.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests) &&
        corvale::virt::EnterHidrawTestBed() != corvale::virt::TestBedStatus::Ready) {
        std::puts("hidraw test bed unavailable (needs root, /dev/fuse and mount namespaces): skipped");
        return corvale::virt::kSkipExitCode;
    }
    return RUN_ALL_TESTS();
}
