#pragma once
// Where qx71ctl keeps its records and how a command reaches them: the store's URL (--store, else
// the environment's QX71_STORE, else the setting in qx71ctl.conf, else the SQLite file in the
// user's data folder), the bench's name, and the store opened before anything is sent.
#include <memory>
#include <string>

#include "ctl/cli/CommandLine.h"
#include "store/IRecords.h"
#include "store/Location.h"

namespace qx71 {

struct ToolContext;

// The URL and where it came from: "--store", "QX71_STORE", the settings file's path, "default".
using store::StoreChoice;
// --store, else as store::StoreFromSettings: env, QX71_STORE as set (null: unset); settings, the
// text of qx71ctl.conf (empty: none); defaultUrl, the SQLite file of the data folder.
StoreChoice ChooseStore(const Invocation& inv, const char* env, const std::string& settings,
                        const std::string& settingsPath, const std::string& defaultUrl);

// --bench, else the setting "bench", else the host name.
std::string ChooseBench(const Invocation& inv, const std::string& settings);

// $XDG_CONFIG_HOME/qx71tool/qx71ctl.conf (else ~/.config/...): lines "store = URL", "bench = NAME".
using store::SettingsPath;
// The value of key in a settings text; empty when not set.
using store::SettingOf;

// Whether this build carries the store module (the Windows build does not: its records are files).
bool StoreBuilt();

// The spool's folder: $XDG_DATA_HOME/qx71tool/spool (else ~/.local/share/qx71tool/spool).
using store::SpoolDir;

// The store the invocation names, opened; nullptr with the error line printed and exitCode set to
// kExitStore when it cannot be (nothing has been sent). bench is set to the bench's name.
std::unique_ptr<store::IRecords> OpenRecords(const Invocation& inv, ToolContext& ctx,
                                             std::string& bench, int& exitCode);

// A URL as it may be printed: the password of a server's URL left out.
std::string PrintableStoreUrl(const std::string& url);

}  // namespace qx71
