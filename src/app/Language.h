// The user's language: the interface speaks Japanese under a Japanese
// locale and English under any other.
#pragma once

#include <string>

class QCoreApplication;

namespace lv {

// True when the user's messages language is Japanese, looked up as gettext
// does: LANGUAGE (a list; its first Japanese or English entry decides)
// unless the locale is "C", then LC_ALL, LC_MESSAGES and LANG.
bool JapaneseLocale();
// The same from explicit values (empty: not set), for tests.
bool JapaneseLocale(const std::string& Language, const std::string& LcAll, const std::string& LcMessages,
                    const std::string& Lang);

// Loads the program's English texts (unless the user reads Japanese) and
// Qt's own texts for the same language into APP. The program's translations
// are looked for beside the executable (a build tree) and then in the
// installed data folder.
void InstallTranslations(QCoreApplication& App);

}  // namespace lv
