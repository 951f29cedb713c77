// Helpers shared by the OS layer's sources; not part of its interface.
#pragma once

#include <string>

namespace varen_os {
namespace detail {

// Throws boost::filesystem::filesystem_error for err on the native path, the way the
// file-system library reports failures.
[[noreturn]] void ThrowFsError(const char* what, const std::string& nativePath, int err);

bool EqualsNoCase(const std::string& a, const std::string& b);

// A missing path: ENOENT, ENOTDIR or ENAMETOOLONG.
bool IsNotFound(int err);

// A final "/" makes lstat follow a link: calls about the link itself drop it.
std::string WithoutTrailingSlash(std::string native);

// The wait before each chunk a copy writes (SetWriteDelay).
int WriteDelayMicroseconds();

}  // namespace detail
}  // namespace varen_os
