// TMyDigDirectory: walks a folder tree depth-first and reports every
// sub-folder and every file whose name matches a mask. It lets waiting
// user-interface events through for every entry, so a stop button works
// while it runs, and it can be stopped from outside (SetCancel) or from the
// handler (its Cancel argument).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Classes.h"
#include "Masks.h"

namespace lv {

// Path: the walked folder with a trailing delimiter, then the entry name.
// IsFile: false for a sub-folder. Level: 0 for entries directly in Root.
// DigDir and Cancel are the walker's own flags: a change stays in force.
using TFoundEvent =
    std::function<void(const std::string& Path, bool IsFile, int32_t Level, bool& DigDir, bool& Cancel)>;

class TMyDigDirectory : public TComponent {
public:
    explicit TMyDigDirectory(TComponent* AOwner);
    ~TMyDigDirectory() override;
    const char* ClassName() const override { return "TMyDigDirectory"; }

    // A user sets both before each walk; a set Cancel stays until then.
    bool Cancel() const { return FCancel; }
    void SetCancel(bool Value) { FCancel = Value; }
    void SetDigDir(bool Value) { FDigDir = Value; }

    const std::string& FileMask() const { return FFileMask; }
    // "" stands for "*.*". A text that is not a valid mask is ignored and the
    // previous mask stays.
    void SetFileMask(const std::string& Value);

    std::string Root;
    TFoundEvent OnFound;

    // Walks Root at level 0. Resets neither flag. An exception of the
    // handler ends the walk and passes on; listings are closed on the way.
    void Execute();

protected:
    virtual void Dig(const std::string& Folder, int32_t Level);

private:
    std::string FFileMask;
    std::unique_ptr<TMask> FMask;
    bool FCancel = false;
    bool FDigDir = false;
};

}  // namespace lv
