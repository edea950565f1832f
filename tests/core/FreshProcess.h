#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Runs body in a fresh process of this test program (started anew, not forked, so nothing of
// this process's state is there) and expects the text it returns to hold expected.
inline void expectInAFreshProcess(const std::function<std::string()>& body, const std::string& expected)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string said = body();
            std::fputs(said.c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), testing::HasSubstr(expected));
}
