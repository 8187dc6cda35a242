#include "ctl/store/RecordsCommands.h"

#include "ctl/commands/Tool.h"

namespace qx71 {

int RunRecords(const Invocation&, ToolContext& ctx) {
    PrintError(ctx, "records is not built yet", "use the --record files");
    return kExitUsage;
}

int RunCertificate(const Invocation&, ToolContext& ctx) {
    PrintError(ctx, "certificate is not built yet", "use the --report files");
    return kExitUsage;
}

int RunHistory(const Invocation&, ToolContext& ctx) {
    PrintError(ctx, "history is not built yet", "use the --record files");
    return kExitUsage;
}

}  // namespace qx71
