/*
 * Defines the Russian texts and the masked address of the Russian web page, which SelectRussian
 * copies into the current language.
 */
#include "lang/TextRus.h"

namespace vorbel {

// Each English field is given in Russian. The product name and everything that must be typed as is
// (-r DIR, -p, setcap, the sysctl command, vorbel.log, vorbel.cfg) stay in Latin letters. The
// placeholders stay untranslated, since Filled looks them up literally. VersionPrefix keeps its
// trailing blank and the states keep their parentheses.
const TTextRecord RussianText = {
    .ProductName = "Vorbel",
    .RunningState = "(работает)",
    .StoppedState = "(остановлен)",
    .StartCaption = "Старт",
    .StopCaption = "Стоп",
    .StartHint = "Запустить веб-сервер",
    .StopHint = "Остановить веб-сервер",
    .PathNotFound = "Не найден путь к корню сайта",
    .RootMissing = "{path} не существует",
    .RootNotFolder = "{path} не папка",
    .RootUnreadable = "{path} нельзя прочитать",
    .RootIsFileSystemRoot = "{path} — корень файловой системы, а не папка сайта",
    .RootNotSaved = "корень сайта ещё не сохранён: выберите папку или укажите -r DIR",
    .FeedbackSubject = "Отзыв о работе веб-сервера",
    .FeedbackBody = "Напишите здесь Ваш отзыв...",
    .VersionPrefix = "Версия ",
    .Description =
        "Для отладки и публикации HTML сайтов. Не виден при сворачивании и первом запуске с параметром -h",
    .PathLabel = "Путь к корню сайта:",
    .BrowseCaption = "Обзор...",
    .BrowseHint = "Выбрать путь к корню сайта",
    .MailHint = "Написать отзыв о работе программы",
    .SiteHint = "Посетить сайт программы",
    .LogCaption = "Вести журнал запросов",
    .LogHint = "Сохранять запросы в файле vorbel.log",
    .PortBusy = "Порт {port} занят другим приложением (возможно Skype)",
    .LogFileBusy = "Файл vorbel.log занят другим приложением",
    .PortDenied = "Порт {port} требует root: setcap или -p с портом выше 1023",
    .QrHint = "QR-код адреса для телефона в этой сети",
    .QrTitle = "Открыть на телефоне",
    .LiveReloadCaption = "Обновлять страницы при сохранении",
    .LiveReloadHint = "Обновлять страницы сайта в браузере при сохранении его файлов",
    .NotFound = "Не найдено:",
    .WatchLimit =
        "Папок без слежения: {count}; чтобы следить за ними: sudo sysctl fs.inotify.max_user_watches={limit}",
    .SwitchNotNumber = "vorbel.cfg: {setting} — не число (0 — выкл., 1 — вкл.); взято значение по умолчанию",
};

namespace {

// Built at compile time like the other languages' addresses: one masked byte per character,
// without the terminating zero.
constexpr auto MaskedPageAddress = MaskText("https://vorbel.example.org/ru/");

}  // namespace

// Initialized at run time, so it is ready only once this unit's static initialization has run.
const std::vector<std::uint8_t> RussianPageAddress(MaskedPageAddress.begin(), MaskedPageAddress.end());

}  // namespace vorbel
