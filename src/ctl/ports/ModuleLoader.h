#pragma once
// The program's Qt modules, loaded with dlopen only by the commands that need them. They are looked
// for beside the program (the build tree), then in the installed private library directory.
#include <string>

namespace qx71 {

// Loads module `name` and returns its handle, kept loaded to the end of the process (Qt inside it
// has static state). On failure returns nullptr with error set to "cannot load ..." and the reason.
void* LoadModule(const char* name, std::string& error);

// The places LoadModule looks, in order (each ends in '/'): beside the program, then the installed
// private directory.
std::string ModuleDirBesideProgram();
std::string ModuleDirInstalled();

}  // namespace qx71
