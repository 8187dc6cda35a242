/*
 * Turns one line of text into two channel temperatures in tenths of a degree, and watches a file
 * so that such a line can replace the values while the program runs. InputsFile::Poll compares the
 * file's stat data with what it noted last time, reads the file only on a difference, and hands
 * the text to ParseInputs. A result is all or nothing: both channels come back, or nullopt. The
 * notes kept between calls also decide whether a message is given again, so one InputsFile must
 * serve all polls of a path.
 */
#include "Inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// As --temp1 takes them: what any of the module's sensors can measure.
constexpr double kLowest = -200.0;
constexpr double kHighest = 1800.0;
constexpr std::size_t kMostBytes = 4096;

// Input text ends up in a one-line message, so control characters become '?' and anything past 40
// characters is cut and marked with dots.
std::string Quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text.substr(0, 40))
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out + (text.size() > 40 ? "...'" : "'");
}

}  // namespace

std::optional<ChannelInputs> ParseInputs(std::string_view text, std::string& error) {
    // One line; its line end and blanks around it do not count.
    while (!text.empty() && std::strchr(" \t\r\n", text.back()))
        text.remove_suffix(1);
    while (!text.empty() && std::strchr(" \t\r\n", text.front()))
        text.remove_prefix(1);
    if (text.find('\n') != std::string_view::npos) {
        error = "more than one line";
        return std::nullopt;
    }
    ChannelInputs in;
    int count = 0;
    std::size_t at = 0;
    // Any run of blanks and commas is one separator, so "100,open" and "100 , open" give the same
    // two pieces; a leading comma yields an empty piece, which is skipped.
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \t,", at), text.size());
        const std::string_view piece = text.substr(at, end - at);
        at = text.find_first_not_of(" \t,", end);
        if (at == std::string_view::npos)
            at = text.size();
        if (piece.empty())
            continue;
        // Checked before the piece is stored, because count is the index into arrays of two.
        if (count == 2) {
            error = "more than two values";
            return std::nullopt;
        }
        // tenths stays 0 for an open channel; the open flag is what tells it from a real 0.0.
        if (piece == "open") {
            in.open[count] = true;
        } else {
            double degrees = 0;
            const auto [ptr, ec] =
                std::from_chars(piece.data(), piece.data() + piece.size(), degrees);
            // The number must fill the whole piece, so "100C" is refused. The range test is
            // negated so that "nan", which from_chars reads, fails it too.
            if (ec != std::errc{} || ptr != piece.data() + piece.size() ||
                !(degrees >= kLowest && degrees <= kHighest)) {
                error = Quoted(piece) + " is not a temperature from -200 to 1800 or open";
                return std::nullopt;
            }
            // Rounded rather than cut, since 25.3 * 10 need not be exactly 253 in binary; the
            // range limits keep the result within -2000..18000, which fits 16 bits.
            in.tenths[count] = static_cast<std::int16_t>(std::nearbyint(degrees * 10));
        }
        ++count;
    }
    if (count != 2) {
        error = "two values are needed, one per channel, such as 100.0 200.0 or 100.0 open";
        return std::nullopt;
    }
    return in;
}

std::optional<ChannelInputs> InputsFile::Poll(std::string& message) {
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0) {
        if (!missingSaid_)
            message = "cannot read " + path_ + ": " + std::strerror(errno) +
                      "; the temperatures stay as they are";
        missingSaid_ = true;
        // Forgets the noted stamp, so a file that comes back is read even if its time, size and
        // inode are the old ones.
        seen_ = false;
        return std::nullopt;
    }
    missingSaid_ = false;
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (seen_ && mtime == mtimeNs_ && st.st_size == size_ && st.st_ino == inode_)
        return std::nullopt;
    // Noted before the file is opened and parsed, so a bad file is reported once and then left
    // alone until it changes.
    seen_ = true;
    mtimeNs_ = mtime;
    size_ = st.st_size;
    inode_ = st.st_ino;
    if (!S_ISREG(st.st_mode)) {
        message = path_ + " is not a regular file; the temperatures stay as they are";
        return std::nullopt;
    }
    // Nonblocking, so that a file swapped for a pipe between the two looks never holds the loop.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        message = "cannot read " + path_ + ": " + std::strerror(errno) +
                  "; the temperatures stay as they are";
        return std::nullopt;
    }
    // One byte more than allowed: filling it shows that the file is too large without reading the
    // rest.
    std::string text(kMostBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    text.resize(got);
    std::string error;
    if (got > kMostBytes)
        error = "larger than one line";
    const auto in = error.empty() ? ParseInputs(text, error) : std::nullopt;
    if (!in)
        message = path_ + ": " + error + "; the temperatures stay as they are";
    return in;
}
