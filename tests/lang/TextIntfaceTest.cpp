#include "lang/TextIntface.h"

#include "Service/Contacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vorbel {
namespace {

struct FieldTexts {
    std::string TTextRecord::*Field;
    const char* Name;
    const char* Texts[3];  // English, Russian, Ukrainian
};

const FieldTexts Fields[] = {
    {&TTextRecord::ProductName, "ProductName", "Vorbel", "Vorbel", "Vorbel"},
    {&TTextRecord::RunningState, "RunningState", "(running)", "(работает)", "(працює)"},
    {&TTextRecord::StoppedState, "StoppedState", "(stopped)", "(остановлен)", "(зупинено)"},
    {&TTextRecord::StartCaption, "StartCaption", "Start", "Старт", "Старт"},
    {&TTextRecord::StopCaption, "StopCaption", "Stop", "Стоп", "Стоп"},
    {&TTextRecord::StartHint, "StartHint", "Run web-server", "Запустить веб-сервер", "Запустити веб-сервер"},
    {&TTextRecord::StopHint, "StopHint", "Stop web-server", "Остановить веб-сервер", "Зупинити веб-сервер"},
    {&TTextRecord::PathNotFound, "PathNotFound", "Path not found to root site",
     "Не найден путь к корню сайта", "Не знайдено шлях до кореню сайта"},
    {&TTextRecord::FeedbackSubject, "FeedbackSubject", "Program feedback", "Отзыв о работе веб-сервера",
     "Відгук про роботу веб-сервера"},
    {&TTextRecord::FeedbackBody, "FeedbackBody", "Write your feedback here...", "Напишите здесь Ваш отзыв...",
     "Напишiть тут Ваш вiдгук..."},
    {&TTextRecord::VersionPrefix, "VersionPrefix", "Version ", "Версия ", "Версія "},
    {&TTextRecord::Description, "Description",
     "For debugging and publishing HTML sites. Not visible when minimized and the first run with a parameter "
     "-h",
     "Для отладки и публикации HTML сайтов. Не виден при сворачивании и первом запуске с параметром -h",
     "Для відладки та публікації HTML сайтів. Не видно при згортанні і першому запуску з параметром -h"},
    {&TTextRecord::PathLabel, "PathLabel",
     "The path to the root of the site:", "Путь к корню сайта:", "Шлях до кореню сайта:"},
    {&TTextRecord::BrowseCaption, "BrowseCaption", "Browse...", "Обзор...", "Перегляд..."},
    {&TTextRecord::BrowseHint, "BrowseHint", "Choose the path to the site root", "Выбрать путь к корню сайта",
     "Вибрати шлях до кореню сайта"},
    {&TTextRecord::MailHint, "MailHint", "Write a review of this program",
     "Написать отзыв о работе программы", "Написати відгук про роботу програми"},
    {&TTextRecord::SiteHint, "SiteHint", "Visit the program website", "Посетить сайт программы",
     "Відвідати сайт програми"},
    {&TTextRecord::LogCaption, "LogCaption", "Save query history", "Вести журнал запросов",
     "Вести журнал запитів"},
    {&TTextRecord::LogHint, "LogHint", "Save queries to file vorbel.log",
     "Сохранять запросы в файле vorbel.log", "Зберігати запити у файлі vorbel.log"},
    {&TTextRecord::PortBusy, "PortBusy", "Port {port} is currently busy in another program (possibly Skype)",
     "Порт веб-сервера занят другим приложением (возможно Skype)",
     "Порт веб-сервера зайнято іншою програмою (можливо Skype)"},
    {&TTextRecord::LogFileBusy, "LogFileBusy", "File vorbel.log is currently busy in another program",
     "Файл vorbel.log занят другим приложением", "Файл vorbel.log зайнято іншою програмою"},
    {&TTextRecord::PortDenied, "PortDenied", "Port {port} needs root: use setcap or a port over 1023",
     "Порт {port} требует root: setcap или порт выше 1023", "Порт {port} потребує root: setcap або порт понад 1023"},
};

struct Language {
    const char* Name;
    void (*Select)();
    const char* PageAddress;
};

const Language Languages[] = {
    {"English", SelectEnglish, "https://vorbel.example.org/en/"},
    {"Russian", SelectRussian, "https://vorbel.example.org/ru/"},
    {"Ukrainian", SelectUkrainian, "https://vorbel.example.org/uk/"},
};

TEST(TextIntfaceTest, EachLanguageShowsItsOwnTextsAndPage)
{
    for (int language = 0; language < 3; ++language) {
        Languages[language].Select();
        for (const auto& field : Fields)
            EXPECT_EQ(field.Texts[language], CurrentText.*field.Field)
                << Languages[language].Name << " " << field.Name;
        EXPECT_EQ(Languages[language].PageAddress, UnmaskText(CurrentPageAddress))
            << Languages[language].Name;
    }
}

TEST(TextIntfaceTest, NamesAndMarksStayInLatinLetters)
{
    SelectUkrainian();
    // Both letters i of the Ukrainian feedback body are the Latin letter, not the Cyrillic one.
    EXPECT_EQ(std::string::npos, CurrentText.FeedbackBody.find("\xD1\x96"));
    EXPECT_EQ(2, std::count(CurrentText.FeedbackBody.begin(), CurrentText.FeedbackBody.end(), 'i'));
    for (const auto& language : Languages) {
        language.Select();
        EXPECT_EQ("Vorbel", CurrentText.ProductName) << language.Name;
        EXPECT_NE(std::string::npos, CurrentText.PortBusy.find(" Skype)")) << language.Name;
        EXPECT_NE(std::string::npos, CurrentText.Description.find(" HTML ")) << language.Name;
        EXPECT_EQ(' ', CurrentText.VersionPrefix.back()) << language.Name;
        EXPECT_NE(' ', CurrentText.VersionPrefix[CurrentText.VersionPrefix.size() - 2]) << language.Name;
    }
}

TEST(TextIntfaceTest, SelectingAgainChangesNothingAndSwitchingLeavesNothingBehind)
{
    for (const auto& language : Languages) {
        language.Select();
        const TTextRecord text = CurrentText;
        const std::vector<std::uint8_t> address = CurrentPageAddress;
        language.Select();
        EXPECT_EQ(text, CurrentText) << language.Name;
        for (const auto& other : Languages)
            other.Select();
        language.Select();
        EXPECT_EQ(text, CurrentText) << language.Name;
        EXPECT_EQ(address, CurrentPageAddress) << language.Name;
    }
}

TEST(TextIntfaceTest, PortTextsNameThePortServed)
{
    EXPECT_EQ("8080 and 8080", WithPort("{port} and {port}", 8080));
    EXPECT_EQ("no port {port", WithPort("no port {port", 1));
    for (const auto& language : Languages) {
        language.Select();
        const std::string denied = WithPort(CurrentText.PortDenied, 80);
        EXPECT_NE(std::string::npos, denied.find(" 80 ")) << language.Name;
        EXPECT_NE(std::string::npos, denied.find("setcap")) << language.Name;
        EXPECT_NE(std::string::npos, denied.find("1023")) << language.Name;
        EXPECT_EQ(std::string::npos, WithPort(CurrentText.PortBusy, 8080).find("{port}")) << language.Name;
    }
    SelectEnglish();
    EXPECT_EQ("Port 8080 is currently busy in another program (possibly Skype)",
              WithPort(CurrentText.PortBusy, 8080));
}

TEST(TextIntfaceTest, ClearingEmptiesTextsAndPage)
{
    SelectRussian();
    ClearCurrentText();
    EXPECT_EQ(TTextRecord{}, CurrentText);
    EXPECT_TRUE(CurrentPageAddress.empty());
}

TEST(TextIntfaceTest, PageAddressesAreNotStoredAsPlainText)
{
    std::ifstream file(VORBEL_LANG_LIBRARY, std::ios::binary);
    const std::string library{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(library.empty());
    EXPECT_NE(std::string::npos, library.find("vorbel.log"));
    EXPECT_EQ(std::string::npos, library.find("example.org"));
}

}  // namespace
}  // namespace vorbel
