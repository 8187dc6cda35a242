#include "ctl/store/StoreAccess.h"

#include <cstdlib>

#include "audit/AuditLog.h"
#include "ctl/Text.h"
#include "ctl/commands/Tool.h"
#include "ctl/ports/ModuleLoader.h"
#include "ctl/records/Csv.h"
#include "store/Location.h"

namespace qx71 {

StoreChoice ChooseStore(const Invocation& inv, const char* env, const std::string& settings,
                        const std::string& settingsPath, const std::string& defaultUrl) {
    if (!inv.store.empty())
        return {inv.store, "--store"};
    return store::StoreFromSettings(env, settings, settingsPath, defaultUrl);
}

std::string ChooseBench(const Invocation& inv, const std::string& settings) {
    if (!inv.bench.empty())
        return inv.bench;
    return store::BenchFromSettings(settings, audit::HostName());
}

bool StoreBuilt() {
#ifdef QX71_HAVE_STORE
    return true;
#else
    return false;
#endif
}

std::string PrintableStoreUrl(const std::string& url) {
    // postgresql://user:secret@host/db -> postgresql://user@host/db
    const auto scheme = url.find("://");
    const auto at = url.find('@');
    if (scheme == std::string::npos || at == std::string::npos)
        return url;
    const auto colon = url.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon) + url.substr(at);
}

std::unique_ptr<store::IRecords> OpenRecords(const Invocation& inv, ToolContext& ctx,
                                             std::string& bench, int& exitCode) {
    std::string settings;
    const std::string settingsPath = SettingsPath();
    if (!settingsPath.empty() && NotRegularFile(settingsPath).empty())
        ReadTextFile(settingsPath, 64 * 1024, settings);
    bench = ChooseBench(inv, settings);
    const StoreChoice choice =
        ChooseStore(inv, std::getenv("QX71_STORE"), settings, settingsPath, store::DefaultUrl());
    exitCode = kExitOk;
    if (!ctx.openRecords && !StoreBuilt()) {
        if (!inv.store.empty()) {
            PrintError(ctx,
                       "this build of qx71ctl has no records store (--store " +
                           PrintableStoreUrl(inv.store) + ")",
                       "records stay in the --record and --report files; nothing was sent");
            exitCode = kExitStore;
        }
        return nullptr;
    }
    if (choice.url.empty()) {
        PrintError(ctx, "no place for the records store: neither XDG_DATA_HOME nor HOME is set",
                   "give --store sqlite:PATH or set QX71_STORE; nothing was sent");
        exitCode = kExitStore;
        return nullptr;
    }
    std::string error;
    std::unique_ptr<store::IRecords> records;
    if (ctx.openRecords) {
        records = ctx.openRecords(choice.url, SpoolDir(), error);
    } else {
        auto* open = reinterpret_cast<store::OpenRecordsFn*>(
            LoadEntry(store::kStoreModule, store::kStoreEntry, error));
        if (open)
            records.reset(open(choice.url.c_str(), SpoolDir().c_str(), &error));
    }
    if (!records) {
        PrintError(ctx,
                   "cannot open the records store " + PrintableStoreUrl(choice.url) + " (from " +
                       choice.source + "): " + error,
                   "start the server or give another --store; nothing was sent");
        exitCode = kExitStore;
    }
    return records;
}

}  // namespace qx71
