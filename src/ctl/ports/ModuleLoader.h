#pragma once
// The program's Qt modules, loaded (dlopen) only by the commands that need them. They are looked
// for beside the program (the build tree), then in the installed private library directory.
#include <string>

namespace qx71 {

// Loads module `name` and returns its handle, kept loaded to the end of the process (Qt inside it
// has static state). On failure returns nullptr with error set to "cannot load ..." and the reason.
void* LoadModule(const char* name, std::string& error);

// The entry point name of a loaded module; nullptr when it has none.
void* ModuleSymbol(void* module, const char* name);

// Loads module and finds its entry point; nullptr with error set to why not: the load's reason,
// or "MODULE has no ENTRY".
inline void* LoadEntry(const char* module, const char* entry, std::string& error) {
    void* handle = LoadModule(module, error);
    void* found = handle ? ModuleSymbol(handle, entry) : nullptr;
    if (handle && !found)
        error = std::string(module) + " has no " + entry;
    return found;
}

// Whether this build has Qt modules to load at all: the Windows build is made without Qt, so plot
// and the other commands that draw with Qt refuse there.
bool QtModulesBuilt();

// The places LoadModule looks, in order (each ends in '/'): beside the program, then the installed
// private directory.
std::string ModuleDirBesideProgram();
std::string ModuleDirInstalled();

}  // namespace qx71
