// Helpers shared by the OS layer's sources; not part of its interface.
#pragma once

#include <string>

namespace varen_os {
namespace detail {

// Throws boost::filesystem::filesystem_error for err on the native path, the way the
// file-system library reports failures.
[[noreturn]] void ThrowFsError(const char* what, const std::string& nativePath, int err);

bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace detail
}  // namespace varen_os
