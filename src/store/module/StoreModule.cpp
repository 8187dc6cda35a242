// libqx71ctl_store.so: the records store with its databases' client libraries, loaded by qx71ctl
// only in the commands that record or read records.
#include "store/RecordsService.h"

extern "C" __attribute__((visibility("default"))) qx71::store::IRecords* qx71_open_records(
    const char* url, const char* spoolDir, std::string* error) {
    std::string why;
    auto records = qx71::store::OpenRecordsService(url ? url : "", spoolDir ? spoolDir : "", why);
    if (!records && error)
        *error = why;
    return records.release();
}
