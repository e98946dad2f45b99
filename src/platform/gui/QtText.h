// Texts of the program (UTF-8 bytes) as Qt's text, for showing. File names
// do not go through here: they keep their bytes.
#pragma once

#include <QString>
#include <string>

namespace lv {

inline QString Q(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

}  // namespace lv
