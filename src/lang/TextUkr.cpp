/*
 * Defines the Ukrainian texts and the masked address of the Ukrainian web page, the pair that
 * SelectUkrainian copies into the current language.
 */
#include "lang/TextUkr.h"

namespace vorbel {

// The Ukrainian counterpart of each English field. The placeholders ({path}, {port}, {count},
// {limit}, {setting}) are left as they are for Filled to find. Commands, options and file names
// stay in Latin letters so they can be typed as shown. The states keep their parentheses and
// VersionPrefix keeps its closing blank.
const TTextRecord UkrainianText = {
    .ProductName = "Vorbel",
    .RunningState = "(працює)",
    .StoppedState = "(зупинено)",
    .StartCaption = "Старт",
    .StopCaption = "Стоп",
    .StartHint = "Запустити веб-сервер",
    .StopHint = "Зупинити веб-сервер",
    .PathNotFound = "Не знайдено шлях до кореню сайта",
    .RootMissing = "{path} не існує",
    .RootNotFolder = "{path} не тека",
    .RootUnreadable = "{path} неможливо прочитати",
    .RootIsFileSystemRoot = "{path} — корінь файлової системи, а не тека сайту",
    .RootNotSaved = "корінь сайту ще не збережено: виберіть теку або вкажіть -r DIR",
    .FeedbackSubject = "Відгук про роботу веб-сервера",
    .FeedbackBody = "Напишiть тут Ваш вiдгук...",
    .VersionPrefix = "Версія ",
    .Description =
        "Для відладки та публікації HTML сайтів. Не видно при згортанні і першому запуску з параметром -h",
    .PathLabel = "Шлях до кореню сайта:",
    .BrowseCaption = "Перегляд...",
    .BrowseHint = "Вибрати шлях до кореню сайта",
    .MailHint = "Написати відгук про роботу програми",
    .SiteHint = "Відвідати сайт програми",
    .LogCaption = "Вести журнал запитів",
    .LogHint = "Зберігати запити у файлі vorbel.log",
    .PortBusy = "Порт {port} зайнято іншою програмою (можливо Skype)",
    .LogFileBusy = "Файл vorbel.log зайнято іншою програмою",
    .PortDenied = "Порт {port} потребує root: setcap або -p з портом понад 1023",
    .QrHint = "QR-код адреси для телефону в цій мережі",
    .QrTitle = "Відкрити на телефоні",
    .LiveReloadCaption = "Оновлювати сторінки при збереженні",
    .LiveReloadHint = "Оновлювати сторінки сайту в браузері при збереженні його файлів",
    .NotFound = "Не знайдено:",
    .WatchLimit =
        "Тек без стеження: {count}; щоб стежити за ними: sudo sysctl fs.inotify.max_user_watches={limit}",
    .SwitchNotNumber = "vorbel.cfg: {setting} — не число (0 — вимк., 1 — увімк.); взято типове значення",
};

namespace {

// Masked by MaskText during compilation into as many bytes as the address has characters.
constexpr auto MaskedPageAddress = MaskText("https://vorbel.example.org/uk/");

}  // namespace

// Initialized at run time, during this unit's static initialization; the vector holds no trailing
// zero byte.
const std::vector<std::uint8_t> UkrainianPageAddress(MaskedPageAddress.begin(), MaskedPageAddress.end());

}  // namespace vorbel
