#include "lang/TextUkr.h"

namespace vorbel {

const TTextRecord UkrainianText = {
    .ProductName = "Vorbel",
    .RunningState = "(працює)",
    .StoppedState = "(зупинено)",
    .StartCaption = "Старт",
    .StopCaption = "Стоп",
    .StartHint = "Запустити веб-сервер",
    .StopHint = "Зупинити веб-сервер",
    .PathNotFound = "Не знайдено шлях до кореню сайта",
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
};

namespace {

constexpr auto MaskedPageAddress = MaskText("https://vorbel.example.org/uk/");

}  // namespace

const std::vector<std::uint8_t> UkrainianPageAddress(MaskedPageAddress.begin(), MaskedPageAddress.end());

}  // namespace vorbel
