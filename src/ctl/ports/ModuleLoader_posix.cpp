#include "ctl/ports/ModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

// From the program's directory to the private library directory, set by the build from the install
// directories; the default matches a plain /usr or /usr/local install.
#ifndef QX71_MODULE_DIR_FROM_BIN
#define QX71_MODULE_DIR_FROM_BIN "../lib/qx71tool/"
#endif

namespace qx71 {

void* ModuleSymbol(void* module, const char* name) {
    return ::dlsym(module, name);
}

bool QtModulesBuilt() {
    return true;
}

std::string ModuleDirBesideProgram() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return std::string();
    std::string dir(self, static_cast<std::size_t>(n));
    dir.resize(dir.find_last_of('/') + 1);
    return dir;
}

std::string ModuleDirInstalled() {
    std::string dir = ModuleDirBesideProgram();
    dir.append(QX71_MODULE_DIR_FROM_BIN);
    return dir;
}

void* LoadModule(const char* name, std::string& error) {
    const std::string beside = ModuleDirBesideProgram();
    const std::string installed = ModuleDirInstalled();
    std::string path = beside;
    path.append(name);
    // The installed place is tried only when there is nothing beside the program, so that a module
    // beside it that fails to load reports its own reason.
    if (::access(path.c_str(), F_OK) != 0) {
        path = installed;
        path.append(name);
        if (::access(path.c_str(), F_OK) != 0) {
            error = "cannot load ";
            error.append(name);
            error.append(": not found in ");
            error.append(beside);
            error.append(" nor in ");
            error.append(installed);
            return nullptr;
        }
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        error = "cannot load ";
        error.append(path);
        if (why) {
            error.append(": ");
            error.append(why);
        }
    }
    return module;
}

}  // namespace qx71
