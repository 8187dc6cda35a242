/*
 * Builds the port catalog through a factory function looked up by name in a module loaded at run
 * time.
 */
#include "ctl/ports/PortCatalog.h"

#include "ctl/ports/ModuleLoader.h"

namespace qx71 {

std::unique_ptr<IPortCatalog> LoadPortCatalog(std::string& error) {
    void* module = LoadModule(kPortCatalogModule, error);
    if (!module)
        return nullptr;
    const auto create =
        reinterpret_cast<CreatePortCatalogFn>(ModuleSymbol(module, kPortCatalogEntry));
    if (!create) {
        error = kPortCatalogModule;
        error.append(" has no ");
        error.append(kPortCatalogEntry);
        return nullptr;
    }
    // The caller owns the object; the module that holds its code stays loaded.
    return std::unique_ptr<IPortCatalog>(create());
}

}  // namespace qx71
