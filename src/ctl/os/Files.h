#pragma once
// Files as the records, profiles and reports need them, on each system's own calls: names are
// UTF-8 everywhere (the wide-character API on Windows, so that a folder named in Chinese works),
// only regular files are opened, and what is written reaches the disk before success is said.
#include <cstdio>
#include <ctime>
#include <string>

namespace qx71::os {

enum class FileUse {
    Read,          // an existing file, from its start
    AppendOrMake,  // read and appended to, made when missing
};

// Opens path as a binary stream; a pipe, a device or a folder is refused at once instead of being
// waited on. nullptr with reason set otherwise: the system's words, or a sentence that starts with
// the path when it is not a regular file.
std::FILE* OpenRegularFile(const std::string& path, FileUse use, std::string& reason);

// Why path, when it exists, is not a regular file; empty when it is one or does not exist.
std::string NotRegularFile(const std::string& path);

// Whether path exists and holds at least one byte.
bool FileHasBytes(const std::string& path);

// Opens path to be written whole, created or emptied first; nullptr when it cannot be.
std::FILE* OpenForWriting(const std::string& path);

// Hands what the stream holds to the disk (after fflush); false when the disk refused it.
bool SyncToDisk(std::FILE* file);

// The folder that holds path is on the disk with the names in it; true where the system keeps
// names safe by itself.
bool SyncFolderOf(const std::string& path);

enum class Replaced { Yes, Failed, FailedAtClose };
// Writes text to path.part, syncs it and puts it in place of path in one step; path.part is
// removed on failure, and path as it was stays.
Replaced ReplaceWith(const std::string& path, const std::string& text);

// Takes the exclusive lock on the file of an open stream, waiting at most waitMs for another
// process that holds it; false when it could not be had. Held until UnlockFile or the stream is
// closed. Runs that share a record or a report take turns with it.
bool LockFile(std::FILE* file, int waitMs);
void UnlockFile(std::FILE* file);

// The local time of seconds since 1970.
std::tm LocalTime(std::time_t seconds);

// The system's error text for the last failed C library call on a file.
std::string LastFileError();

}  // namespace qx71::os
