// The main of every test program: the tests run with a temporary folder of their own,
// removed at the end, so that they leave the Wine prefix as they found it. A folder that
// cannot be removed (a program the tests started still running in it) fails the program.
// A program that passes says so in its last line, which ctest looks for: under Wine a
// process that a fault ends (a stack overflow, say) can exit with the code 0.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/support/OwnTempFolder.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::OwnTempFolder temp;
    int result = RUN_ALL_TESTS();
    std::string left = temp.remove();
    if (!left.empty()) {
        std::cerr << "the tests left their temporary folder behind: " << left << std::endl;
        return result != 0 ? result : 1;
    }
    if (result == 0)
        std::cout << "test program passed" << std::endl;
    return result;
}
