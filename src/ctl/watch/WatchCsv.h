#pragma once
// The log file of watch --csv: each row on the disk as it comes. A run that adds to a log that
// already holds rows begins with the header row again, which is how plot tells two runs apart.
#include <string>
#include <vector>

#include "ctl/records/Csv.h"

namespace qx71 {

class WatchCsv {
  public:
    // Empty on success, otherwise the reason.
    std::string open(const std::string& path, const std::vector<std::string>& header);
    std::string append(const std::vector<std::string>& row);
    bool isOpen() const { return file_.isOpen(); }

  private:
    CsvFile file_;
    std::vector<std::string> header_;
    bool headerAgain_ = false;  // written before the first row of this run
};

}  // namespace qx71
