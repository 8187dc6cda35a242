#pragma once
// The window's port numbers (COM3 is the same device here and in the window) and its remembered
// port. They come from Qt (its settings file and its list of serial devices), which a plain
// `read -p /dev/ttyUSB0` does not need: so they live in a module loaded on first use, and a
// command that names a device path starts without Qt.
#include <memory>
#include <string>
#include <vector>

namespace qx71 {

struct PortEntry {
    int number = 0;      // COM<number>
    std::string device;  // /dev/ttyUSB0, or a configured link as written
    std::string description;
};

class IPortCatalog {
  public:
    virtual ~IPortCatalog() = default;
    // The device behind COM<number>; empty when there is none.
    virtual std::string deviceFor(int number) = 0;
    // Every number with a device behind it, with the system's description where it has one.
    virtual std::vector<PortEntry> entries() = 0;
    // The window's remembered list position (1-based; 0 when none).
    virtual int rememberedPosition() = 0;
};

// Loads the catalog module beside the executable; nullptr with error set when it cannot.
std::unique_ptr<IPortCatalog> LoadPortCatalog(std::string& error);

// The module's one entry point.
extern "C" using CreatePortCatalogFn = IPortCatalog * (*)();
inline constexpr const char* kPortCatalogModule = "libqx71ctl_ports.so";
inline constexpr const char* kPortCatalogEntry = "qx71_create_port_catalog";

}  // namespace qx71
