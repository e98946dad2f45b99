/*
 * Keeps a playlist of full paths in walk order as files and folders come and go, without walking
 * again. PlaylistPlace and PlaylistInsertTree rely on PlaceIn, which reads one folder's listing
 * through the lister and makes one pass over the playlist for that folder's entries, climbing to
 * the parent only when the folder has none yet. The removals go through RemoveIf, which records
 * the removed indexes in ascending order. Each change comes back as a TPlaylistChange that
 * AdjustIndex applies to an index the owner keeps.
 */
#include "PlaylistPlace.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "FindFirst.h"

namespace lv {

namespace {

// Folder paths keep no trailing delimiter, except "/" itself.
std::string Normal(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
    return Path;
}

// What is below Folder starts with this.
std::string TreePrefix(const std::string& Folder) {
    // An empty Folder gives "/", and a Folder that already ends in '/' (such as "/") is returned
    // as it is, so the root never becomes "//".
    return !Folder.empty() && Folder.back() == '/' ? Folder : Folder + '/';
}

// True only when Path lies strictly under Prefix, so a path equal to the prefix does not count.
// Because the prefix ends in '/', "/a/bc/x" is not below "/a/b/".
bool Below(std::string_view Path, std::string_view Prefix) {
    return Path.size() > Prefix.size() && std::memcmp(Path.data(), Prefix.data(), Prefix.size()) == 0;
}

// Splits "/a/b/c" into "/a/b" and "c" ("/c" into "/" and "c").
void Split(const std::string& Path, std::string& Folder, std::string& Name) {
    // A path with no '/' gives an empty Folder, and one that ends in '/' gives an empty Name;
    // callers treat either result as having no place.
    const size_t slash = Path.rfind('/');
    if (slash == std::string::npos) {
        Folder.clear();
        Name = Path;
        return;
    }
    Folder = slash == 0 ? std::string("/") : Path.substr(0, slash);
    Name = Path.substr(slash + 1);
}

// The place of the entry Name of Folder (a folder entry when WantFolder):
// before the first entry of Folder whose name is listed after Name, else
// after the last entry of Folder; a folder with no entries yet takes the
// place of its own name in its parent, up to Root.
std::optional<size_t> PlaceIn(const std::vector<std::string>& Playlist, const std::string& Root,
                              const std::string& Folder, const std::string& Name, bool WantFolder,
                              const TLister& List) {
    const TListing listing = List(Folder);
    // The map keys are views into the listing's names, so the listing must outlive the map, which
    // it does for the whole call.
    std::unordered_map<std::string_view, size_t> order;
    order.reserve(listing.size());
    for (size_t i = 0; i < listing.size(); ++i) order.emplace(listing[i].Name, i);
    const auto self = order.find(Name);
    // Name must still be listed, and as the kind asked for: a file for the picture itself, a
    // folder while climbing. Otherwise there is no place.
    if (self == order.end() || listing[self->second].IsFolder != WantFolder) return std::nullopt;
    const size_t k = self->second;

    const std::string prefix = TreePrefix(Folder);
    size_t lastBefore = std::string::npos, lastOfFolder = std::string::npos;
    // The folder's entries stand in listing order, so the first one whose top name comes after
    // Name marks the place. Example: /r lists a, b, c and the playlist holds /r/a/1.jpg and
    // /r/c/3.jpg. For b (k=1), the entry under a (0) sets lastBefore to 0, and the entry under c
    // (2 > 1) returns 1.
    for (size_t i = 0; i < Playlist.size(); ++i) {
        const std::string& e = Playlist[i];
        if (!Below(e, prefix)) continue;
        lastOfFolder = i;
        const std::string_view rest = std::string_view(e).substr(prefix.size());
        // Only the first component below the folder counts, so a picture deep in a sub-folder is
        // ranked by the name of that sub-folder.
        const auto at = order.find(rest.substr(0, rest.find('/')));
        if (at == order.end()) continue;  // gone from the folder: it decides nothing
        if (at->second > k) return i;
        lastBefore = i;
    }
    if (lastBefore != std::string::npos) return lastBefore + 1;
    // Only entries whose names are gone: after them.
    if (lastOfFolder != std::string::npos) return lastOfFolder + 1;
    // This point is reached only when no entry lies below Folder. The root then places at the end.
    // Any other folder climbs one level and asks for its own name as a folder entry of its parent,
    // at the cost of one listing and one pass per level.
    if (Folder == Root) return Playlist.size();
    std::string parent, name;
    Split(Folder, parent, name);
    // When a folder cannot be split any further, the climb ends without a place.
    if (parent.empty() || name.empty()) return std::nullopt;
    return PlaceIn(Playlist, Root, parent, name, true, List);
}

bool Inside(const std::string& Path, const std::string& Root) { return Below(Path, TreePrefix(Root)); }

}  // namespace

// Lists the folder prefix plus "*.*", with names and kinds only. A folder that is missing or
// cannot be read gives an empty listing, and PlaceIn then finds no name in it and so no place.
TListing ListFolderAsWalked(const std::string& Folder, bool FollowLinks) {
    TListing out;
    if (Folder.empty()) return out;
    TFindData fd;
    const HFIND search = FindFirstFileExA(TreePrefix(Folder) + "*.*", TFindDetail::KindOnly, fd,
                                          FollowLinks ? TFindLinks::Folders : TFindLinks::LeaveOutFolders);
    if (search == INVALID_HANDLE_VALUE) return out;
    do {
        const std::string_view name(fd.cFileName);
        if (name == "." || name == "..") continue;
        const bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A dangling link is no entry of a walk that follows links.
        if (FollowLinks && !folder && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        out.push_back({std::string(name), folder});
    } while (FindNextFileA(search, fd));
    FindClose(search);
    return out;
}

// Removed must be ascending. lower_bound counts the removed indexes below Index, and an Index that
// was itself removed is not counted, so it lands on the next survivor. Example: with Removed {1,
// 3}, Index 3 has one removed index below it and becomes 2, where old entry 4 now stands. With
// InsertedAt 2 and Inserted 5 it then becomes 7.
size_t AdjustIndex(const TPlaylistChange& Change, size_t Index) {
    const auto& r = Change.Removed;
    // Entries taken out before it (or it itself) move it down.
    size_t i = Index - static_cast<size_t>(std::lower_bound(r.begin(), r.end(), Index) - r.begin());
    if (Change.Inserted && Change.InsertedAt <= i) i += Change.Inserted;
    return i;
}

std::optional<size_t> PlaylistPlace(const std::vector<std::string>& Playlist, const std::string& Root,
                                    const std::string& Path, const TLister& List) {
    const std::string root = Normal(Root);
    if (root.empty() || !Inside(Path, root)) return std::nullopt;
    // A path already present keeps its place, even when its folder no longer lists it.
    const auto here = std::find(Playlist.begin(), Playlist.end(), Path);
    if (here != Playlist.end()) return static_cast<size_t>(here - Playlist.begin());
    std::string folder, name;
    Split(Path, folder, name);
    if (name.empty()) return std::nullopt;
    return PlaceIn(Playlist, root, folder, name, false, List);
}

TPlaylistChange PlaylistInsert(std::vector<std::string>& Playlist, const std::string& Root, const std::string& Path,
                               const TLister& List) {
    TPlaylistChange change;
    // An existing entry gives an empty change, so the same path is never listed twice.
    if (std::find(Playlist.begin(), Playlist.end(), Path) != Playlist.end()) return change;
    const auto at = PlaylistPlace(Playlist, Root, Path, List);
    if (!at) return change;
    Playlist.insert(Playlist.begin() + static_cast<std::ptrdiff_t>(*at), Path);
    change.InsertedAt = *at;
    change.Inserted = 1;
    return change;
}

TPlaylistChange PlaylistInsertTree(std::vector<std::string>& Playlist, const std::string& Root,
                                   const std::string& Folder, const std::vector<std::string>& Pictures,
                                   const TLister& List) {
    const std::string root = Normal(Root), folder = Normal(Folder);
    // The folder's old entries go out first, so they cannot decide the place. This also makes
    // InsertedAt count positions after the removal, as TPlaylistChange requires.
    TPlaylistChange change = PlaylistRemoveTree(Playlist, folder);
    std::optional<size_t> at;
    // Removing the root's tree emptied every entry inside the root, so the start is the place.
    if (folder == root) {
        at = 0;
    } else if (!root.empty() && Inside(folder, root)) {
        std::string parent, name;
        Split(folder, parent, name);
        at = PlaceIn(Playlist, root, parent, name, true, List);
    }
    // A folder outside Root, a folder with no place, or an empty Pictures leaves only the removal.
    if (!at || Pictures.empty()) return change;
    Playlist.insert(Playlist.begin() + static_cast<std::ptrdiff_t>(*at), Pictures.begin(), Pictures.end());
    change.InsertedAt = *at;
    change.Inserted = Pictures.size();
    return change;
}

namespace {
// Makes one stable pass in place: survivors move down over the gaps, and each removed index is
// recorded in its old numbering, in the ascending order AdjustIndex relies on.
template <typename TPred>
TPlaylistChange RemoveIf(std::vector<std::string>& Playlist, TPred Pred) {
    TPlaylistChange change;
    size_t out = 0;
    for (size_t i = 0; i < Playlist.size(); ++i) {
        if (Pred(Playlist[i])) {
            change.Removed.push_back(i);
            continue;
        }
        if (out != i) Playlist[out] = std::move(Playlist[i]);
        ++out;
    }
    Playlist.resize(out);
    return change;
}
}  // namespace

TPlaylistChange PlaylistRemove(std::vector<std::string>& Playlist, const std::string& Path) {
    return RemoveIf(Playlist, [&](const std::string& e) { return e == Path; });
}

TPlaylistChange PlaylistRemoveTree(std::vector<std::string>& Playlist, const std::string& Folder) {
    // Without this check, an empty Folder would give the prefix "/" and take out every absolute
    // path.
    if (Folder.empty()) return {};
    const std::string prefix = TreePrefix(Normal(Folder));
    return RemoveIf(Playlist, [&](const std::string& e) { return Below(e, prefix); });
}

size_t PlaylistRenameTree(std::vector<std::string>& Playlist, const std::string& From, const std::string& To) {
    // Empty names are refused for the same reason as in PlaylistRemoveTree. Both ends get a
    // trailing '/', so only whole folder names are replaced. The entries keep their places, so no
    // TPlaylistChange is needed.
    if (From.empty() || To.empty()) return 0;
    const std::string from = TreePrefix(Normal(From)), to = TreePrefix(Normal(To));
    size_t n = 0;
    for (auto& e : Playlist)
        if (Below(e, from)) {
            e.replace(0, from.size(), to);
            ++n;
        }
    return n;
}

}  // namespace lv
