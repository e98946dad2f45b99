// The program's own texts are written in Japanese, its first language. These
// give them in the user's language through Qt's translations (the English
// ones are loaded at start unless the user reads Japanese; see Language.h).
#pragma once

#include <QString>
#include <string>

namespace lv {

// A text of the program, as the user reads it.
QString Tr(const char* Japanese);

// A message composed elsewhere (a routine's fixed text with a path or a
// reason put in, or an error's own message) as the user reads it: the
// whole text when it is one of the program's texts, otherwise the first
// message pattern it fits, with its parts put into the translated pattern
// (each part translated too when it is one of the program's texts). A text
// that is none of these stays as it is. Line breaks come out as "\n".
std::string TrMessage(const std::string& Japanese);

// The message patterns TrMessage knows: "%1", "%2" stand for the parts.
extern const char* const MessagePatterns[];
extern const size_t MessagePatternCount;

}  // namespace lv
