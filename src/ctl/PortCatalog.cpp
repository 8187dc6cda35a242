/*
 * Loads the port catalog from a shared library beside the running executable and hands back the
 * object its entry function creates, or null with the reason in error.
 */
#include "PortCatalog.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace qx71 {

std::unique_ptr<IPortCatalog> LoadPortCatalog(std::string& error) {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
    // Keeps the trailing slash: "/opt/a/tool" becomes "/opt/a/".
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    const std::string path = dir + kPortCatalogModule;
    // Kept loaded to the end of the process: Qt inside it has static state.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Read once into why, because dlerror clears its message when called.
        const char* why = ::dlerror();
        error = "cannot load " + path + (why ? std::string(": ") + why : std::string());
        return nullptr;
    }
    const auto create = reinterpret_cast<CreatePortCatalogFn>(::dlsym(module, kPortCatalogEntry));
    if (!create) {
        error = path + " has no " + kPortCatalogEntry;
        return nullptr;
    }
    // The caller owns the object; error is left untouched here.
    return std::unique_ptr<IPortCatalog>(create());
}

}  // namespace qx71
