// Test entry point: the process takes its locale from the environment, so that the same tests run
// under the C locale and under pt_BR.UTF-8 (ctest sets LC_ALL for the second run).
#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
