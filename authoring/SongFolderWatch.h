// Following a song folder while its author edits it: compiling the folder into
// an image in memory, and a stamp of its files that changes whenever one of
// them is written, added or removed. The LV2 instrument and `songtool play
// SONGDIR --watch` rebuild when the stamp changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace authoring {

struct FolderStamp {
    struct Entry {
        std::string path; // relative to the folder
        uintmax_t size = 0;
        int64_t modified = 0; // nanoseconds of the file clock
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries; // sorted by path
    bool operator==(const FolderStamp&) const = default;
};

// Stamps every file below `folder` (hidden files and editor backups ending in
// '~' left out, at most 4096 files). Never throws: an unreadable or missing
// folder gives an empty stamp.
FolderStamp stampFolder(const std::string& folder);

// True when `path` names a directory.
bool isSongFolder(const std::string& path);

// `songtool build` in memory: the image of the folder and the build's
// warnings. On failure returns false with one line in `error` (the file and
// the line or byte offset where it can). Needs none of the authoring
// headers, so the engine's own can sit beside it.
bool buildFolderImage(const std::string& folder, std::vector<uint8_t>& image,
                      std::vector<std::string>& warnings, std::string& error);

} // namespace authoring
