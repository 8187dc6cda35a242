/*
 * Registers a default SQLite VFS that hands calls on to the previous default, and while refusing
 * is on fails writes, truncations and syncs before they reach it. Install must run before a
 * database is opened, because only files opened through the shim get its method table. Open places
 * the real file's state behind the shim's own, and the file methods find it again through Real.
 * The refusal flag and the countdown are shared by all shimmed files, so a change reaches
 * connections that are already open. Reads, locks and shared memory keep working meanwhile.
 */
#include "FailingDisk.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace qx71::store::test {
namespace {

// The default VFS from before the shim; null until Install runs, which makes it the mark of
// installation too.
sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gShim;
sqlite3_io_methods gMethods;
std::atomic<bool> gRefusing = false;
// Commits to let through before refusing; negative: no countdown.
std::atomic<int> gCommitsLeft = -1;

// Each file as SQLite sees it, with the real file's state right behind it.
struct ShimFile {
    // Must stay the first member: SQLite only knows a sqlite3_file*, and the methods cast that
    // pointer back to ShimFile.
    sqlite3_file base;
    sqlite3_file* real;
    bool wal;
};

sqlite3_file* Real(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real;
}

int Close(sqlite3_file* f) {
    return Real(f)->pMethods->xClose(Real(f));
}
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
    return Real(f)->pMethods->xRead(Real(f), p, n, at);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    // Tested before the real call, so a refused write leaves the file's content unchanged.
    if (gRefusing)
        return SQLITE_IOERR_WRITE;
    return Real(f)->pMethods->xWrite(Real(f), p, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (gRefusing)
        return SQLITE_IOERR_TRUNCATE;
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
// In WAL mode with synchronous = FULL every commit syncs the WAL once: the countdown counts those.
int Sync(sqlite3_file* f, int flags) {
    if (gRefusing)
        return SQLITE_IOERR_FSYNC;
    const int rc = Real(f)->pMethods->xSync(Real(f), flags);
    if (rc == SQLITE_OK && reinterpret_cast<ShimFile*>(f)->wal) {
        int left = gCommitsLeft.load();
        // Only a positive count goes down, so 0 and -1 stay put. A failed exchange reloads left;
        // after the loop it holds the count from before this sync.
        while (left > 0 && !gCommitsLeft.compare_exchange_weak(left, left - 1)) {
        }
        // After RefuseAfter(2) the first WAL sync sees 2 and leaves 1, the second sees 1 and
        // leaves 0, which turns refusing on. That second sync still returns SQLITE_OK, so its
        // commit stands.
        if (left == 1)
            gRefusing = true;
    }
    return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xLock(Real(f), level);
}
int Unlock(sqlite3_file* f, int level) {
    return Real(f)->pMethods->xUnlock(Real(f), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
    return Real(f)->pMethods->xFetch(Real(f), at, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
    return Real(f)->pMethods->xUnfetch(Real(f), at, p);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    // The bytes after ShimFile belong to the real VFS; Install reserves them through szOsFile.
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->wal = (flags & SQLITE_OPEN_WAL) != 0;
    // A zeroed pMethods lets the code below tell whether the real open set its methods before it
    // returned.
    std::memset(shim->real, 0, static_cast<std::size_t>(gReal->szOsFile));
    const int rc = gReal->xOpen(gReal, name, shim->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even when its open failed.
    shim->base.pMethods = shim->real->pMethods ? &gMethods : nullptr;
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return gReal->xDelete(gReal, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return gReal->xAccess(gReal, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return gReal->xFullPathname(gReal, name, n, out);
}
int Randomness(sqlite3_vfs*, int n, char* out) {
    return gReal->xRandomness(gReal, n, out);
}
int Sleep(sqlite3_vfs*, int us) {
    return gReal->xSleep(gReal, us);
}
int CurrentTime(sqlite3_vfs*, double* out) {
    return gReal->xCurrentTime(gReal, out);
}
int GetLastError(sqlite3_vfs*, int n, char* out) {
    return gReal->xGetLastError(gReal, n, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return gReal->xCurrentTimeInt64(gReal, out);
}

}  // namespace

void FailingDisk::Install() {
    // A second pass would find the shim itself as the default and make it call itself without end.
    if (gReal)
        return;
    gReal = sqlite3_vfs_find(nullptr);
    // Version 3 of the method table includes the shared memory calls and xFetch/xUnfetch; the
    // entries follow the order of SQLite's struct.
    gMethods = {3,
                Close,
                Read,
                Write,
                Truncate,
                Sync,
                FileSize,
                Lock,
                Unlock,
                CheckReservedLock,
                FileControl,
                SectorSize,
                DeviceCharacteristics,
                ShmMap,
                ShmLock,
                ShmBarrier,
                ShmUnmap,
                Fetch,
                Unfetch};
    gShim = {};
    gShim.iVersion = 2;
    // SQLite allocates this many bytes for each file. With 8-byte pointers ShimFile takes 24, so
    // the real state begins at byte 24.
    gShim.szOsFile = static_cast<int>(sizeof(ShimFile)) + gReal->szOsFile;
    gShim.mxPathname = gReal->mxPathname;
    gShim.zName = "qx71-failing-disk";
    gShim.xOpen = Open;
    gShim.xDelete = Delete;
    gShim.xAccess = Access;
    gShim.xFullPathname = FullPathname;
    gShim.xRandomness = Randomness;
    gShim.xSleep = Sleep;
    gShim.xCurrentTime = CurrentTime;
    gShim.xGetLastError = GetLastError;
    gShim.xCurrentTimeInt64 = CurrentTimeInt64;
    // The 1 makes the shim the default, so opens that name no VFS go through it.
    sqlite3_vfs_register(&gShim, 1);
}

void FailingDisk::Refuse(bool refuse) {
    // The countdown is disarmed first: a WAL sync starting between these two lines could otherwise
    // run it out and have its refusal overwritten or set again.
    gCommitsLeft = -1;
    gRefusing = refuse;
}

void FailingDisk::RefuseAfter(int commits) {
    // Zero or less refuses at once; a positive count also lifts a refusal already in force, so
    // that those commits can pass.
    gRefusing = commits <= 0;
    gCommitsLeft = commits;
}

}  // namespace qx71::store::test
