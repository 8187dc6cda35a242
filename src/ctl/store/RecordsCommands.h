#pragma once
// The commands that read the records store: records (list, export, import, verify, sync),
// certificate (a stored certificate printed again) and history (a unit's checks and drift).
#include "ctl/cli/CommandLine.h"

namespace qx71 {

struct ToolContext;

int RunRecords(const Invocation& inv, ToolContext& ctx);
int RunCertificate(const Invocation& inv, ToolContext& ctx);
int RunHistory(const Invocation& inv, ToolContext& ctx);

}  // namespace qx71
