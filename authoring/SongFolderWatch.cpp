/*
 * Walks a song folder to collect path, size and modification time of its files, and runs the same
 * folder through the song builder and the image writer. Nothing is remembered between calls, so a
 * caller keeps the previous stamp and compares it with a new one. Exceptions from a build end here
 * as a message and a false result.
 */
#include "authoring/SongFolderWatch.h"

#include "authoring/MidiToSong.h"
#include "authoring/SongImageWriter.h"
#include "authoring/SongSource.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace authoring {

namespace fs = std::filesystem;

namespace {

constexpr size_t maxStampedFiles = 4096;

bool ignored(const fs::path& name) {
    const std::string s = name.filename().string();
    return s.empty() || s[0] == '.' || s.back() == '~';
}

} // namespace

FolderStamp stampFolder(const std::string& folder) {
    FolderStamp stamp;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    // Each increment resets ec before the condition reads it, so an error left by one file does
    // not end the walk.
    for (; !ec && it != end && stamp.entries.size() < maxStampedFiles; it.increment(ec)) {
        if (ignored(it->path())) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        FolderStamp::Entry entry;
        entry.path = fs::relative(it->path(), folder, ec).string();
        entry.size = it->file_size(ec);
        if (ec) continue; // removed while we looked: the next stamp tells
        entry.modified = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(it->last_write_time(ec).time_since_epoch())
                .count());
        stamp.entries.push_back(std::move(entry));
    }
    // Directory order is unspecified, and comparing stamps depends on position.
    std::sort(stamp.entries.begin(), stamp.entries.end(),
              [](const FolderStamp::Entry& a, const FolderStamp::Entry& b) { return a.path < b.path; });
    return stamp;
}

bool isSongFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool buildFolderImage(const std::string& folder, std::vector<uint8_t>& image,
                      std::vector<std::string>& warnings, std::string& error) {
    // Declared outside the try so that warnings gathered before a throw still reach the caller;
    // image is assigned only once writing has succeeded.
    Warnings found;
    try {
        image = writeSongImage(buildSongFolder(folder, found).song);
        warnings = found.messages;
        return true;
    } catch (const AuthoringError& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = folder + ": " + e.what();
    }
    warnings = found.messages;
    return false;
}

} // namespace authoring
