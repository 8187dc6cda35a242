#include "ctl/watch/WatchCsv.h"

#include "ctl/os/Files.h"

namespace qx71 {

std::string WatchCsv::open(const std::string& path, const std::vector<std::string>& header) {
    const bool adding = os::FileHasBytes(path);
    std::string error = file_.open(path, header);
    header_ = header;
    headerAgain_ = error.empty() && adding;
    return error;
}

std::string WatchCsv::append(const std::vector<std::string>& row) {
    // With the first row rather than at the open, so that a run that never samples (the port
    // cannot be opened) leaves the log as it was.
    if (headerAgain_) {
        if (std::string error = file_.append(header_); !error.empty())
            return error;
        headerAgain_ = false;
    }
    return file_.append(row);
}

}  // namespace qx71
