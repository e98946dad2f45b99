// Keeping a playlist in walk order while the folder tree changes under it.
//
// A playlist filled by a depth-first walk holds full paths in the order the
// walk met them: a folder's entries in listing order, a sub-folder's
// content where the sub-folder is listed. These functions put a new
// picture, or the pictures of a folder that was moved in, where a fresh
// walk would put them, and take out or rename what left, without walking
// again. Each costs one pass over the playlist per folder level it has to
// look at (one, unless the folder has no entries yet), never more.
//
// Every change that moves entries returns a TPlaylistChange, so the owner
// can keep its own indexes (the entry on view) pointing at the same entry
// with AdjustIndex.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lv {

// One name of a folder's listing.
struct TListEntry {
    std::string Name;
    bool IsFolder = false;
};
using TListing = std::vector<TListEntry>;
// The listing of a folder as the walk sees it now (names in listing order).
using TLister = std::function<TListing(const std::string& Folder)>;

// The listing of Folder as the folder walker sees it: every name but "."
// and "..", in the walker's order; links to folders are folders when
// FollowLinks is on and are left out otherwise. Empty when it cannot be read.
TListing ListFolderAsWalked(const std::string& Folder, bool FollowLinks);

struct TPlaylistChange {
    std::vector<size_t> Removed;  // indexes, before the change, of the entries taken out (ascending)
    size_t InsertedAt = 0;        // index, after the removal, of the first entry put in
    size_t Inserted = 0;          // how many were put in (then from InsertedAt on)
};

// Where the entry that was at Index is after Change. An entry that was
// taken out maps to the place of the first entry after it that stayed
// (the playlist's size when none did).
size_t AdjustIndex(const TPlaylistChange& Change, size_t Index);

// The index at which Path (a file below Root) belongs in Playlist, a walk
// of Root. None when Path is not below Root or its folder does not list it
// as a file (it went again). When Path is in the playlist already, its
// place is where it stands.
std::optional<size_t> PlaylistPlace(const std::vector<std::string>& Playlist, const std::string& Root,
                                    const std::string& Path, const TLister& List);

// Puts Path at its place unless it is there already (or has no place).
TPlaylistChange PlaylistInsert(std::vector<std::string>& Playlist, const std::string& Root, const std::string& Path,
                               const TLister& List);

// A folder moved in (or walked again): its entries go out, and Pictures (a
// walk of Folder, in walk order) go in where Folder is listed in its parent.
// Folder equal to Root puts them at the start.
TPlaylistChange PlaylistInsertTree(std::vector<std::string>& Playlist, const std::string& Root,
                                   const std::string& Folder, const std::vector<std::string>& Pictures,
                                   const TLister& List);

// Takes out every entry equal to Path.
TPlaylistChange PlaylistRemove(std::vector<std::string>& Playlist, const std::string& Path);

// Takes out every entry below Folder ("/a/b" takes "/a/b/x", not "/a/bc/x").
TPlaylistChange PlaylistRemoveTree(std::vector<std::string>& Playlist, const std::string& Folder);

// Renames the entries below From to below To; they keep their places.
// Returns how many were renamed.
size_t PlaylistRenameTree(std::vector<std::string>& Playlist, const std::string& From, const std::string& To);

}  // namespace lv
