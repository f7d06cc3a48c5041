#pragma once

#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace vorbel::test {

// Gives a test executable its QApplication: created before the first test, destroyed after the
// last. Include this header in the executable's test files; the tests run on whatever platform
// QT_QPA_PLATFORM names (offscreen in CTest). Settings that Qt keeps (the file dialog's, for one)
// go to a temporary folder, never the user's.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", Settings.Path.c_str(), 1);
        Application = std::make_unique<QApplication>(ArgumentCount, Arguments);
    }
    void TearDown() override { Application.reset(); }

private:
    int ArgumentCount = 1;
    char Name[16] = "vorbel-tests";
    char* Arguments[2] = {Name, nullptr};
    TempDir Settings;
    std::unique_ptr<QApplication> Application;
};

inline ::testing::Environment* const QtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace vorbel::test
