/* Base of the engine's tests that work on files: logs started, local time UTC, and a fresh
 * temporary folder `dir_` with the media and rescue folders, removed after each test. */
#ifndef ENGINE_TEST_FOLDER_H
#define ENGINE_TEST_FOLDER_H

#include "tvo_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

class EngineTestFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tvo_log_init(), 0);
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override
    {
        char tmpl[] = "/tmp/tvo_engine_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/media");
        std::filesystem::create_directories(dir_ + "/rescue");
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string dir_;
};

#endif
