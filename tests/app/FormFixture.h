#pragma once

#include "AppEnvironment.h"

#include "CfgFile/Options.h"
#include "Service/Contacts.h"
#include "Service/FileSrv.h"
#include "app/Exceptions.h"
#include "app/MainForm.h"
#include "http/IdHTTPServer.h"
#include "lang/TextIntface.h"
#include "server/HomeServer.h"
#include "support/FolderDialogAnswer.h"
#include "support/Loopback.h"
#include "support/ReadFile.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Readable QString values in failure messages.
inline void PrintTo(const QString& Text, std::ostream* Out)
{
    *Out << '"' << Text.toStdString() << '"';
}

namespace vorbel::test {

// Records what the window hands to the desktop's opener instead of starting it.
class ShellRecorder {
public:
    ShellRecorder() : Saved(ShellLauncher)
    {
        ShellLauncher = [this](const std::string& Target) {
            Targets.push_back(Target);
            return true;
        };
    }
    ~ShellRecorder() { ShellLauncher = Saved; }
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;

    std::vector<std::string> Targets;

private:
    std::function<bool(const std::string&)> Saved;
};

// What the program has when its window is created: options in a fresh folder, the site server
// with its log there, and then the main window, made as the program makes it. Everything goes
// again after the test, the server stopped first.
class FormFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HomeServer != nullptr)
            HomeServer->SetActive(false);
        // Served-file calls still queued must not reach the next test's window.
        QCoreApplication::sendPostedEvents();
        DestroyForm();
        delete HomeServer;
        HomeServer = nullptr;
        FreeVorbelOptions();
        ClearCurrentText();
        AppEnvironment::App().OnException = nullptr;
    }

    // The options file's full path.
    std::string OptionsFile() const { return Folder.Path + "/vorbel.cfg"; }
    std::string LogFile() const { return Folder.Path + "/vorbel.log"; }

    // Writes the options file with Content (CR LF line ends are added), before the window exists.
    void WriteOptions(const std::vector<std::string>& Lines)
    {
        std::string content;
        for (const auto& line : Lines)
            content += line + "\r\n";
        Folder.Write("vorbel.cfg", content);
    }

    // Creates the options, the site server and the window, as the program does at start-up.
    TFormVorbel668& CreateForm()
    {
        if (VorbelOptions == nullptr)
            InitVorbelOptions(OptionsFile());
        if (HomeServer == nullptr)
            HomeServer = new THomeServer(LogFile());
        Form = std::make_unique<TFormVorbel668>(
            AppEnvironment::App(), [this](const std::string& Message) { Told.push_back(Message); });
        FormVorbel668 = Form.get();
        AppEnvironment::App().OnException = [](QObject* Sender, const std::exception& E) {
            ExceptHandler->ReportException(Sender, E);
        };
        return *Form;
    }

    // Closes and destroys the window; the options and the site server stay.
    void DestroyForm()
    {
        FormVorbel668 = nullptr;
        Form.reset();
    }

    // Starts serving Root by the Start button, on an ephemeral loopback port instead of port 80,
    // and returns that port. Callers go on only when there is no fatal failure.
    int StartServing(const std::string& Root)
    {
        BindLoopback(HomeServer->GetServer());
        PressStart(Root);
        return LoopbackPort(HomeServer->GetServer());
    }

    // Starts serving Root by the Start button on every IPv4 address, as the program binds, on an
    // ephemeral port, so that the window shows the machine's addresses.
    void StartServingOnEveryAddress(const std::string& Root)
    {
        HomeServer->GetServer().Bindings().Add().Port = 0;
        PressStart(Root);
    }

    void PressStart(const std::string& Root)
    {
        Form->CbPath->setEditText(QString::fromStdString(Root));
        Form->BtnStart->click();
        EXPECT_TRUE(HomeServer->GetActive()) << Form->LbBillboard->text().toStdString();
    }

    std::string Billboard() const { return Form->LbBillboard->text().toStdString(); }

    TempDir Folder;
    std::unique_ptr<TFormVorbel668> Form;
    // The held messages the window told, in order, as the program writes them to standard error.
    std::vector<std::string> Told;
};

}  // namespace vorbel::test
