/*
 * Gives a test its own "APPDATA". The constructor makes a TempFolder and points the variable at
 * it; the destructor, or an Unset guard, puts the saved value back, or unsets the variable when
 * there was none. The file helpers resolve relative names under dataDir(), and makeUnwritable
 * makes writes there fail for tests of refused writes.
 */
#include "support/common/TempAppData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> currentAppData()
{
    const char* v = std::getenv("APPDATA");
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreAppData(const std::optional<std::string>& saved)
{
    if (saved)
        ::setenv("APPDATA", saved->c_str(), 1);
    else
        ::unsetenv("APPDATA");
}

}  // namespace

// folder_ is declared before saved_, so the folder exists before root() is read here; setenv with
// overwrite 1 replaces any earlier value.
TempAppData::TempAppData() : folder_("pades-appdata-"), saved_(currentAppData())
{
    ::setenv("APPDATA", root().c_str(), 1);
}

// The folder itself goes with folder_, after "APPDATA" is given back.
TempAppData::~TempAppData()
{
    restoreAppData(saved_);
}

std::string TempAppData::dataDir() const
{
    return root() + "/Adobe/Quorvel/";
}

void TempAppData::writeFile(const std::string& relative, const std::string& content) const
{
    const fs::path path = fs::path(dataDir()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("TempAppData: cannot write " + path.string());
}

bool TempAppData::exists(const std::string& relative) const
{
    std::error_code ec;
    return fs::exists(fs::path(dataDir()) / relative, ec);
}

std::string TempAppData::readFile(const std::string& relative) const
{
    std::ifstream in(fs::path(dataDir()) / relative, std::ios::binary);
    // A missing file leaves the stream failed and the iterator range empty, so the answer is "".
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempAppData::Unset::Unset() : saved_(currentAppData())
{
    ::unsetenv("APPDATA");
}

TempAppData::Unset::~Unset()
{
    restoreAppData(saved_);
}

bool TempAppData::makeUnwritable()
{
    if (::geteuid() != 0) {
        fs::create_directories(dataDir());
        // 0555 keeps reading and listing but takes writing away from everyone; TempFolder's
        // destructor adds the owner's rights back before removing.
        return ::chmod(dataDir().c_str(), 0555) == 0;
    }
    const std::string probe = "/sys/pades-unwritable-probe";
    // If even root may make a folder in /sys here, it cannot stand for an unwritable place, so the
    // probe is removed and false answered.
    if (::mkdir(probe.c_str(), 0700) == 0) {
        ::rmdir(probe.c_str());
        return false;
    }
    // Any other error, such as a missing /sys, gives no proof that writes would be refused.
    if (errno != EPERM && errno != EACCES && errno != EROFS)
        return false;
    ::setenv("APPDATA", "/sys", 1);
    return true;
}
