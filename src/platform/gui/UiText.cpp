#include "UiText.h"

#include <QCoreApplication>
#include <vector>

#include "Dialogs.h"

namespace lv {

namespace {

constexpr char kContext[] = "lumvista";

std::string Bytes(const QString& S) {
    const QByteArray b = S.toUtf8();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// The whole text, translated; false when there is no translation.
bool Whole(const std::string& Text, std::string& Out) {
    // Without a translation Qt gives back the text as it reads it, which for
    // bytes that are not UTF-8 (a file name) is not the text itself.
    const QString t = QCoreApplication::translate(kContext, Text.c_str());
    if (t == QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()))) return false;
    Out = Bytes(t);
    return true;
}

// Splits PATTERN at its "%N" marks: the fixed pieces, and the part number
// after each piece but the last.
void Split(const std::string& Pattern, std::vector<std::string>& Pieces, std::vector<int>& Parts) {
    Pieces.assign(1, "");
    for (size_t i = 0; i < Pattern.size(); ++i) {
        if (Pattern[i] == '%' && i + 1 < Pattern.size() && Pattern[i + 1] >= '1' && Pattern[i + 1] <= '9') {
            Parts.push_back(Pattern[i + 1] - '0');
            Pieces.emplace_back();
            ++i;
        } else {
            Pieces.back() += Pattern[i];
        }
    }
}

// Fits TEXT to PATTERN: the parts, in the order they stand, when it fits.
bool Fit(const std::string& Text, const std::string& Pattern, std::vector<std::string>& Args, std::vector<int>& Parts) {
    std::vector<std::string> pieces;
    Parts.clear();
    Split(Pattern, pieces, Parts);
    const std::string& first = pieces.front();
    const std::string& last = pieces.back();
    if (Parts.empty() || Text.size() < first.size() + last.size()) return false;
    if (Text.compare(0, first.size(), first) != 0) return false;
    if (Text.compare(Text.size() - last.size(), last.size(), last) != 0) return false;
    const size_t end = Text.size() - last.size();
    size_t at = first.size();
    Args.clear();
    // Each part runs to the next fixed piece (parts hold paths, which may
    // hold anything; the pieces between parts are the program's own words).
    for (size_t k = 1; k + 1 < pieces.size(); ++k) {
        const size_t next = Text.find(pieces[k], at);
        if (next == std::string::npos || next > end) return false;
        Args.push_back(Text.substr(at, next - at));
        at = next + pieces[k].size();
    }
    if (at > end) return false;
    Args.push_back(Text.substr(at, end - at));
    return true;
}

}  // namespace

const char* const MessagePatterns[] = {
    "画像ファイル読み込みエラーが発生したため\n%1\nをリストから除外しました",
    "%1\n：エラーのため、終了します。\nファルダやファイルを変えてみてください。",
    "%1 に書き込めません",
    "'%1' は表示間隔（秒）として正しい整数値ではありません",
};
const size_t MessagePatternCount = sizeof MessagePatterns / sizeof MessagePatterns[0];

QString Tr(const char* Japanese) { return QCoreApplication::translate(kContext, Japanese); }

std::string TrMessage(const std::string& Japanese) {
    const std::string text = NormaliseLineBreaks(Japanese);
    std::string out;
    if (Whole(text, out)) return out;
    // The error report ends a message with a full stop.
    if (text.size() > 1 && text.back() == '.') {
        const std::string bare = TrMessage(text.substr(0, text.size() - 1));
        if (bare != text.substr(0, text.size() - 1)) return bare + ".";
    }
    for (size_t p = 0; p < MessagePatternCount; ++p) {
        std::vector<std::string> args;
        std::vector<int> parts;
        if (!Fit(text, MessagePatterns[p], args, parts)) continue;
        std::string t;
        if (!Whole(MessagePatterns[p], t)) return text;  // no translation: as written
        // One pass over the translation, so a part that holds "%1" itself
        // (a folder may) stays as it is.
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '%' && i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
                const int n = t[i + 1] - '0';
                for (size_t k = 0; k < parts.size(); ++k) {
                    if (parts[k] != n) continue;
                    std::string a;
                    out += Whole(args[k], a) ? a : args[k];
                    break;
                }
                ++i;
            } else {
                out += t[i];
            }
        }
        return out;
    }
    return text;
}

}  // namespace lv
