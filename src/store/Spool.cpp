/*
 * Keeps rows in a local file while a store cannot take them, and moves them into the store later.
 * Appending and forwarding both lock a separate lock file before they open the spool, so the two
 * do not interleave between processes. An append adds one encoded line and syncs it; a forward
 * parses the whole file, hands the readable rows to the store in order until it fails, and
 * rewrites the file with the lines that must stay. In both, the file is synced before the folder
 * that names it.
 */
#include "store/Spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "store/Chain.h"
#include "store/Location.h"

namespace qx71::store {
namespace {

// The error number is a parameter so that a caller can save errno before its cleanup calls
// overwrite it.
Status SystemFailure(const std::string& what, int error) {
    return Status::Fail(what + ": " + std::strerror(error));
}

// A file descriptor closed on every path.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice, and by then the number may belong to another
    // open file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Syncing a file covers its bytes, not its name: a created, renamed or removed entry lasts a power
// cut once the folder itself is synced.
Status SyncFolder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        return SystemFailure("cannot write the folder " + folder + " to the disk", errno);
    return {};
}

// write() may take fewer bytes than asked, so the rest is offered again: of 100 bytes with 60
// taken, the next round writes the last 40. On false, some of the bytes may already be in the
// file, and the caller has to clean up.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the folder when missing, readable by its owner only, and writes its entry in the folder
// above to the disk, so that a spool made in it lasts a power cut.
Status MakeFolder(const std::string& folder) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec))
        return {};
    // An error from the check above is not reported there; this call meets the same obstacle and
    // its error is the one returned.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Status::Fail("cannot make the spool folder " + folder + ": " + ec.message());
    ::chmod(folder.c_str(), 0700);
    // A relative name such as "spool" has an empty parent path, so no folder is synced for it.
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    return parent.empty() ? Status() : SyncFolder(parent);
}

// The lock every process takes before it touches the spool; released when the Fd closes.
// busy: the lock was held elsewhere and wait was false.
Status TakeLock(const std::string& lockPath, bool wait, Fd& lock, bool& busy) {
    busy = false;
    // errno here is still that of the caller's open(), so no call that may change it belongs
    // between that open and this function.
    if (!lock.valid())
        return SystemFailure("cannot open the spool's lock " + lockPath, errno);
    while (::flock(lock.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR)
            continue;
        // A lock held elsewhere is not a failure: the status is good and busy tells the caller to
        // leave the spool alone.
        if (errno == EWOULDBLOCK && !wait) {
            busy = true;
            return {};
        }
        return SystemFailure("cannot lock the spool " + lockPath, errno);
    }
    return {};
}

// The whole file; empty when it does not exist (exists set false).
Status ReadWhole(const std::string& path, std::string& bytes, bool& exists) {
    bytes.clear();
    exists = true;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // A missing file is reported through exists with a good status, since another process may
        // have forwarded the last row and removed the spool.
        if (errno == ENOENT) {
            exists = false;
            return {};
        }
        return SystemFailure("cannot read the spool " + path, errno);
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return SystemFailure("cannot read the spool " + path, errno);
        if (n == 0)
            return {};
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

// The variant picks the overload for the kind of row it holds. A kind added to SpoolRow without an
// overload that takes it does not compile, so no row can be dropped silently here.
Result<std::string> AppendTo(Store& store, const SpoolRow& row) {
    struct Append {
        Store& store;
        Result<std::string> operator()(const Run& r) { return store.startRun(r); }
        Result<std::string> operator()(const RunEnd& r) { return store.endRun(r); }
        Result<std::string> operator()(const Unit& r) { return store.addUnit(r); }
        Result<std::string> operator()(const Point& r) { return store.addPoint(r); }
        Result<std::string> operator()(const Write& r) { return store.attemptWrite(r); }
        Result<std::string> operator()(const WriteOutcome& r) { return store.completeWrite(r); }
        Result<std::string> operator()(const Document& r) { return store.addDocument(r); }
    };
    return std::visit(Append{store}, row);
}

// The members are initialised in the order the class declares them: path_ is built from folder_
// and url_ after the arguments were moved into these, and lockPath_ from path_. Reordering the
// declarations would read members not yet made.
Spool::Spool(std::string folder, std::string url)
    : folder_(std::move(folder)),
      url_(std::move(url)),
      path_(FileFor(folder_, url_)),
      lockPath_(path_ + ".lock") {}

// The name must come out the same for a URL in every run, or rows spooled earlier would no longer
// be found. It holds only 16 digits of the hash; the full URL is in the file's header, which
// forward() compares before it sends anything.
std::string Spool::FileFor(const std::string& folder, const std::string& url) {
    return folder + "/" + ChainHash({}, url).substr(0, 16) + ".spool";
}

Status Spool::append(const SpoolRow& row) {
    if (auto s = MakeFolder(folder_); !s)
        return s;
    // Declared before the spool's descriptor, the lock is destroyed after it, so it is held until
    // the spool is closed.
    Fd lock(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    bool busy = false;
    if (auto s = TakeLock(lockPath_, true, lock, busy); !s)
        return s;
    // Opened only under the lock: a descriptor opened earlier could point at a file that a forward
    // has since renamed over or removed, and the row would be lost with it. Reading is needed as
    // well, for the look at the last byte below.
    Fd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return SystemFailure("cannot open the spool " + path_, errno);
    const off_t size = st.st_size;
    std::string bytes;
    // Size 0 covers both a file just made and one left empty by an append that was undone. Header
    // and first row then go out together.
    if (size == 0) {
        bytes = EncodeHeader(url_);
    } else {
        // A line cut short by a crash stays a line of its own (and is reported as damaged),
        // instead of swallowing the start of this one.
        char last = '\n';
        if (::pread(fd.get(), &last, 1, size - 1) != 1)
            return SystemFailure("cannot read the spool " + path_, errno);
        if (last != '\n')
            bytes.assign(1, '\n');
    }
    bytes += EncodeRow(row);
    if (!WriteAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        // Saved first, because the truncation and its sync may set errno anew. Cutting back to the
        // old size is right only because the lock keeps other appends out in the meantime.
        const int error = errno;
        // Nothing of a row that was not kept may stay to be forwarded later.
        if (::ftruncate(fd.get(), size) == 0)
            (void)::fsync(fd.get());
        return SystemFailure("cannot write to the spool " + path_, error);
    }
    // The file may be new, so its entry in the folder has to reach the disk too before the row
    // counts as kept.
    if (size == 0)
        return SyncFolder(folder_);
    return {};
}

Result<Forwarded> Spool::forward(Store& store, bool wait) {
    Forwarded out;
    SyncReport& report = out.report;
    report.spoolPath = path_;
    struct stat st {};
    // Checked before the lock is opened, so that a store without a spool gets neither a folder nor
    // a lock file.
    if (::stat(path_.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return out;  // the common case: nothing was ever spooled for this store
        return SystemFailure("cannot read the spool " + path_, errno);
    }
    Fd lock(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    bool busy = false;
    if (auto s = TakeLock(lockPath_, wait, lock, busy); !s)
        return s;
    if (busy)
        return out;
    std::string bytes;
    bool exists = true;
    if (auto s = ReadWhole(path_, bytes, exists); !s)
        return s;
    // Between the check above and the lock, another process may have forwarded everything and
    // removed the file; that reads as empty and there is nothing to do.
    if (bytes.empty())
        return out;
    const SpoolText text = ParseSpool(bytes);
    if (!text.url || *text.url != url_) {
        report.left = static_cast<long long>(text.lines.size());
        report.problems.push_back(
            path_ + ": " +
            (text.url ? "holds the rows of another store (" + PrintableUrl(*text.url) + ")"
                      : text.headerProblem) +
            "; nothing of it was forwarded");
        return out;
    }

    // Points into text.lines, which stays unchanged to the end of the function.
    std::vector<const SpoolLine*> kept;
    for (const SpoolLine& line : text.lines) {
        const std::string where = path_ + " line " + std::to_string(line.number);
        // Tested before the store's failure, so damaged lines are counted and named even after the
        // store has stopped taking rows.
        if (!line.row) {
            ++report.damaged;
            report.problems.push_back(where + ": " + line.problem + "; the line is kept");
            kept.push_back(&line);
            continue;
        }
        if (!out.storeError.empty()) {
            kept.push_back(&line);  // after the store failed: in order, for the next time
            continue;
        }
        auto stored = AppendTo(store, *line.row);
        if (stored) {
            // A row the store already held, for example after a crash between storing and
            // rewriting, leaves the spool like a new one and differs only in the count.
            ++(store.lastAppendWasNew() ? report.forwarded : report.already);
            continue;
        }
        kept.push_back(&line);
        // An unavailable store ends the sending, as later rows would overtake this one. A refusal
        // concerns this row alone, so the loop goes on with the next.
        if (stored.status().unavailable()) {
            out.storeError = stored.error();
            report.problems.push_back("the store failed at " + where + ": " + stored.error());
        } else {
            ++report.refused;
            report.problems.push_back(where + " (" + RowName(*line.row) +
                                      "): the store refuses it: " + stored.error() +
                                      "; the row is kept");
        }
    }
    report.left = static_cast<long long>(kept.size());
    // Nothing left the spool, so the file is right as it is. With 5 lines of which 3 were stored,
    // 1 is damaged and 1 refused, kept holds 2 and the rewrite below goes ahead.
    if (kept.size() == text.lines.size())
        return out;

    const std::string rewriteFailed = "the rows forwarded from the spool " + path_ +
                                      " stay in it (they count as already stored next time): ";
    if (kept.empty()) {
        // The lock file stays. The next append finds no spool, makes one and starts it with a
        // header.
        if (::unlink(path_.c_str()) != 0)
            return SystemFailure(rewriteFailed + "cannot remove it", errno);
        if (auto s = SyncFolder(folder_); !s)
            return s.Within(rewriteFailed);
        return out;
    }
    // The lines go back as they were read, not encoded again, so their check sums still hold and
    // damaged ones keep their bytes. A last line that was cut short gets its line end here.
    std::string rest = text.headerText + "\n";
    for (const SpoolLine* line : kept)
        rest += line->text + "\n";
    const std::string temp = path_ + ".tmp";
    {
        // The fixed name is enough because the lock admits one rewriter at a time; O_TRUNC clears
        // what a crashed rewrite left behind.
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.valid() || !WriteAll(fd.get(), rest) || ::fsync(fd.get()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            return SystemFailure(rewriteFailed + "cannot write " + temp, error);
        }
    }
    // The temporary file lies in the same folder, so the rename replaces the spool in one step: a
    // reader finds the old file or the new one, not a part. Its bytes were synced before, so the
    // name does not come to stand for unwritten content.
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return SystemFailure(rewriteFailed + "cannot rename " + temp, error);
    }
    if (auto s = SyncFolder(folder_); !s)
        return s.Within(rewriteFailed);
    return out;
}

}  // namespace qx71::store
