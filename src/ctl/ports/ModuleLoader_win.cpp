/*
 * Refuses each module request: a load sets the error text and returns null, and the symbol and
 * folder lookups give nothing.
 */
#include "ctl/ports/ModuleLoader.h"

namespace qx71 {

void* LoadModule(const char* name, std::string& error) {
    error = "cannot load ";
    error.append(name);
    error.append(": the Windows build of qx71ctl is made without Qt");
    return nullptr;
}

void* ModuleSymbol(void*, const char*) {
    return nullptr;
}

bool QtModulesBuilt() {
    return false;
}

std::string ModuleDirBesideProgram() {
    return {};
}

std::string ModuleDirInstalled() {
    return {};
}

}  // namespace qx71
