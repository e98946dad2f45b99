// The picture-reader plug-in host: reads formats the program does not know
// itself through plug-in libraries (the contract is plugins/include/
// SPluginApi.h). The loader asks it which plug-in supports a file and has
// it read the file into its bitmap. The program creates no host of its
// own; an application that wants plug-ins creates one, fills it from the
// plug-in folder and assigns it to the loader's SPlugin.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "SPluginApi.h"

namespace lv {

// One plug-in: its extensions and entry points, and the library they come
// from (closed with the entry). An entry without a library has entry points
// that live in the program itself.
class TSPluginEntry : public TObject {
public:
    TSPluginEntry() = default;
    ~TSPluginEntry() override;
    TSPluginEntry(const TSPluginEntry&) = delete;
    TSPluginEntry& operator=(const TSPluginEntry&) = delete;
    const char* ClassName() const override { return "TSPluginEntry"; }

    TStringList Extensions;  // lower case, with the dot, one per line
    bool Preview = false;    // copied from the host before each read
    SPI_IsSupported SupportProc = nullptr;
    SPI_GetPicture PictureProc = nullptr;
    SPI_GetPicture PreviewProc = nullptr;  // may be missing
    void* Library = nullptr;               // dlopen handle, owned
    std::string LibraryPath;               // real path of the library

    // The support test: the extension is in the list and the plug-in says
    // yes to the head of the file.
    bool Supports(const std::string& FileName) const;
    // Reads FILENAME into BITMAP (the preview first when Preview is set).
    // Returns the read's code; on any failure BITMAP is left as it was.
    int ReadPicture(const std::string& FileName, TBitmap& Bitmap);
};

class TSPlugin : public TPersistent {
public:
    TSPlugin();
    ~TSPlugin() override;
    TSPlugin(const TSPlugin&) = delete;
    TSPlugin& operator=(const TSPlugin&) = delete;
    const char* ClassName() const override { return "TSPlugin"; }

    // Ask each plug-in for its preview picture first.
    bool Preview = false;

    // Index of the first plug-in in the list that supports the file (it
    // lists the file's extension exactly and says yes to its head), or -1.
    // The answer is kept for the LoadPicture of the same file that follows.
    virtual int FindPlugin(const std::string& FileName);
    // 0 when a plug-in read the file into BITMAP, 200 when none supports it,
    // otherwise the code of the last read tried. Supporting plug-ins are
    // tried in list order, so the one FindPlugin named reads first; after
    // FindPlugin for the same file none is asked about support again.
    virtual int LoadPicture(const std::string& FileName, TBitmap& Bitmap);

    // The folder the program's plug-ins live in: "plugins" beside the
    // executable.
    static std::string PluginFolder();
    // Loads the shared libraries (".so") of FOLDER in listing order and
    // adds those that export the entry points; a library already in the
    // list is not loaded again. Returns how many were added.
    int LoadPlugins(const std::string& Folder);
    // Adds an entry (named NAME in the list), taking it over.
    void AddPlugin(const std::string& Name, std::unique_ptr<TSPluginEntry> Entry);

    // One line per plug-in: the name it was added under.
    const TStringList& Plugins() const { return FNames; }
    int Count() const { return static_cast<int>(FEntries.size()); }
    // The entry at INDEX, or nullptr out of range.
    TSPluginEntry* Entries(int Index) const;

private:
    TStringList FNames;
    std::vector<std::unique_ptr<TSPluginEntry>> FEntries;
    // What FindPlugin answered last, for the load that follows it.
    std::string FFoundFile;
    int FFoundIndex = -1;
};

// The local-memory functions handed to every plug-in.
const SPI_MEMORY& PluginMemory();

}  // namespace lv
