/*
 * Decides from the environment whether the user reads Japanese and installs Qt translators to
 * match. JapaneseLocale takes the locale from LC_ALL, then LC_MESSAGES, then LANG, and consults
 * LANGUAGE only when that locale is not plain. InstallTranslations calls it once, loads Qt's own
 * texts for either language, and adds the program's English texts only for non-Japanese users.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdlib>
#include <string_view>

namespace lv {

namespace {

std::string Env(const char* Name) {
    const char* v = std::getenv(Name);
    return v ? v : "";
}

// "ja_JP.UTF-8", "ja", "ja@x" -> "ja".
std::string_view LanguageOf(std::string_view Locale) {
    // With no separator, find_first_of returns npos and substr keeps the whole string, so "ja"
    // stays "ja".
    const size_t end = Locale.find_first_of("_.@");
    return Locale.substr(0, end);
}

}  // namespace

bool JapaneseLocale(const std::string& Language, const std::string& LcAll, const std::string& LcMessages,
                    const std::string& Lang) {
    const std::string& locale = !LcAll.empty() ? LcAll : !LcMessages.empty() ? LcMessages : Lang;
    // A plain locale (empty, C, POSIX, C.UTF-8) disables LANGUAGE entirely, so LANGUAGE=ja with
    // LANG=C gives false.
    const bool plain = locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0;
    if (!plain && !Language.empty()) {
        std::string_view list = Language;
        while (!list.empty()) {
            const size_t colon = list.find(':');
            const std::string_view entry = LanguageOf(list.substr(0, colon));
            if (entry == "ja") return true;
            // The first Japanese or English entry decides, so LANGUAGE=en:ja gives false.
            if (entry == "en") return false;
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        }
    }
    return !plain && LanguageOf(locale) == "ja";
}

bool JapaneseLocale() { return JapaneseLocale(Env("LANGUAGE"), Env("LC_ALL"), Env("LC_MESSAGES"), Env("LANG")); }

void InstallTranslations(QCoreApplication& App) {
    const bool japanese = JapaneseLocale();
    // Qt's own dialogs and buttons in the same language as ours.
    auto* qt = new QTranslator(&App);
    if (qt->load(japanese ? "qtbase_ja" : "qtbase_en", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    if (japanese) return;  // the program's texts are written in Japanese
    const QString exe = QCoreApplication::applicationDirPath();
    auto* own = new QTranslator(&App);
    for (const QString& dir : {exe + "/translations", exe + "/../share/lumvista/translations"}) {
        if (own->load("lumvista_en", QDir::cleanPath(dir))) {
            QCoreApplication::installTranslator(own);
            break;
        }
    }
}

}  // namespace lv
