/*
 * Creates a unique folder under the system temporary directory with mkdtemp and removes it with
 * its contents in the destructor, which reports no errors. mkdtemp needs a writable,
 * null-terminated buffer ending in XXXXXX, which it rewrites in place.
 */
#include "support/common/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix)
{
    const std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path_ = buffer.data();
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each entry gets owner rights before the iterator descends into it, so folders a test locked
    // can still be listed and emptied; the loop stops at the first error.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}
