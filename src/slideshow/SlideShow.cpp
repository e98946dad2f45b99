#include "SlideShow.h"

#include <algorithm>

namespace lv {

std::string HaltText(const std::string& Reason) {
    return Reason + "\n\r" + "：エラーのため、終了します。" + "\n\r" + "ファルダやファイルを変えてみてください。";
}

std::string DroppedText(const std::string& Path) {
    return "画像ファイル読み込みエラーが発生したため\r\n" + Path + "\r\n" + "をリストから除外しました";
}

void TSlideShow::Arm(bool Running) {
    FClock.Arm(Running ? static_cast<uint32_t>(std::max(IntervalMs, 0)) : 0);
}

void TSlideShow::Start() { Arm(!Halted); }

void TSlideShow::Tick() {
    if (Halted) {
        Arm(false);
        FView.Message(TShowMessage::TimerStopped, TimerStoppedText);
        return;
    }
    // A new choice of interval takes effect here; the same one lets the
    // running count go on.
    Arm(true);
    CurIndex += 1;
    if (CurIndex > LastIndex()) CurIndex = 0;
    gazo_hoji(CurIndex);
}

void TSlideShow::gazo_hoji(int32_t& Index) {
    if (Index < 0 || Index >= Playlist.Count()) Index = 0;
    if (Playlist.Count() == 0) return;
    int32_t* const outer = FAnswerIndex;
    FAnswerIndex = &Index;
    FView.ShowEntry({FGeneration, Index, Playlist.Strings(Index)});
    FAnswerIndex = outer;
}

void TSlideShow::EntryShown(const TShowRequest& Request, TShowOutcome Outcome) {
    // An answer for a list that has been replaced since shows nothing.
    if (Request.Generation != FGeneration) return;
    if (Outcome != TShowOutcome::Raised) {
        ShownFile = Request.Path;
        return;
    }
    if (Request.Index < 0 || Request.Index >= Playlist.Count() || Playlist.Strings(Request.Index) != Request.Path)
        return;
    Playlist.Delete(Request.Index);
    int32_t& index = FAnswerIndex ? *FAnswerIndex : CurIndex;
    index = Request.Index - 1;
    // Further ticks run while the message is open.
    FView.Message(TShowMessage::EntryDropped, DroppedText(Request.Path));
}

void TSlideShow::fumeinafail(const std::string& Reason) {
    FView.Message(TShowMessage::Halt, HaltText(Reason));
    Halted = true;
    Arm(false);
}

void TSlideShow::BeginFill() {
    ++FGeneration;
    Playlist.Clear();
    Arm(false);
}

void TSlideShow::EndFolderFill() {
    if (Playlist.Count() == 0) {
        Arm(false);
        fumeinafail("ファイルがみつかりませんでした");
        return;
    }
    Arm(true);
    Halted = false;
    // The first picture at once, the timer going on from there: waiting a
    // period would leave the box empty for as long as the interval.
    CurIndex = 0;
    gazo_hoji(CurIndex);
}

void TSlideShow::EndDropFill() {
    CurIndex = 0;
    if (Playlist.Count() == 0) return;
    Arm(true);
    Halted = false;
    gazo_hoji(CurIndex);
}

}  // namespace lv
