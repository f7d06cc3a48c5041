#pragma once

#include "Service/DwmApi.h"
#include "Service/GlassGradient.h"
#include "Service/GlassManager.h"
#include "Service/Gradient.h"
#include "app/Application.h"
#include "app/Exceptions.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorbel::test {

// Gives a test executable the program's application object, the window's painter and the
// exception handler: created before the first test, destroyed after the last. Settings that Qt
// keeps go to a temporary folder, never the user's.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", Settings.Path.c_str(), 1);
        Application = std::make_unique<TApplication>(ArgumentCount, Arguments);
        InitDwmApi();
        InitGradient();
        InitGlassManager();
        InitGlassGradient();
        InitExceptHandler();
    }
    void TearDown() override
    {
        DoneExceptHandler();
        DoneGlassGradient();
        DoneGlassManager();
        DoneGradient();
        DoneDwmApi();
        Application.reset();
    }

    static TApplication& App() { return *Application; }

private:
    int ArgumentCount = 1;
    char Name[16] = "vorbel-tests";
    char* Arguments[2] = {Name, nullptr};
    TempDir Settings;
    static inline std::unique_ptr<TApplication> Application;
};

inline ::testing::Environment* const AppEnvironmentInstance =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace vorbel::test
