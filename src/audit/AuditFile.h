#pragma once
// What the audit log needs of the operating system, one implementation per system.
#include <ctime>
#include <string>

namespace qx71::audit::os {

// mkdir -p, folders only the user reads; false with why otherwise.
bool MakeFolders(const std::string& path, std::string& why);
// Makes the file with header as its whole content, unless a file of that name exists; false with
// why when neither is so afterwards.
bool CreateWithHeader(const std::string& path, const std::string& header, std::string& why);
// The line at the end of the file in one write, flushed to the disk; false with why otherwise.
bool AppendLine(const std::string& path, const std::string& line, std::string& why);

std::tm LocalTime(std::time_t seconds);
std::string LoginName();
std::string HostName();
// The log's path where the system keeps a user's state; empty when it cannot be told.
std::string DefaultLogPath();

}  // namespace qx71::audit::os
