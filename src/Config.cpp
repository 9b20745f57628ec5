#include "Config.h"

#include <Poco/AutoPtr.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <exception>
#include <fstream>
#include <sstream>

std::string configPropertyName(int key)
{
    static const char* const names[] = {
        "LPA_URL",
        "LPA_SIGNATURE_URL",
        "PA_URL_ADRB",
        "PA_URL_ADRR",
        "PA_URL_ADRC",
        "PA_URL_ADRA",
        "PA_URL_ADRB_CHECKSUM",
        "PA_URL_ADRR_CHECKSUM",
        "PA_URL_ADRC_CHECKSUM",
        "PA_URL_ADRA_CHECKSUM",
        "TSP_PROVIDER",
        "LPA_SIGNER_SHA256",
    };
    if (key < 0 || key >= static_cast<int>(sizeof(names) / sizeof(names[0])))
        return "INVALID";
    return names[key];
}

std::string getPluginDataDir()
{
    return Poco::Environment::get("APPDATA") + "/Adobe/Quorvel" + "/";
}

std::string getConfig(int key, const std::string& defaultValue)
{
    try {
        const std::string path = getPluginDataDir() + "config.properties";
        // The properties parser loops for ever on a stream that fails without
        // reaching its end (a folder of that name, a read error), so the file is
        // read here first and parsed from memory.
        std::ifstream file(path, std::ios::binary);
        std::ostringstream content;
        if (!file || !(content << file.rdbuf()) || file.bad())
            return defaultValue;
        std::istringstream in(content.str());
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> config(new Poco::Util::PropertyFileConfiguration(in));
        return config->getString(configPropertyName(key), defaultValue);
    } catch (const std::exception&) {
        return defaultValue;
    }
}

namespace {

void writeProbeFile(const std::string& folderPath)
{
    Poco::File folder(folderPath);
    folder.createDirectories();
    Poco::File(folder.path() + "/tmp.txt").createFile();
    folder.remove(true);
}

ProbeSteps probeSteps = writeProbeFile;

}  // namespace

ProbeSteps setProbeSteps(ProbeSteps steps)
{
    const ProbeSteps previous = probeSteps;
    probeSteps = steps != nullptr ? steps : writeProbeFile;
    return previous;
}

bool isProtectedMode()
{
    try {
        probeSteps(getPluginDataDir() + "tmpdir");
        return false;
    } catch (const Poco::FileAccessDeniedException&) {
        // EACCES or EPERM: the folder refuses writes.
        return true;
    } catch (const Poco::FileReadOnlyException&) {
        // EROFS: a read-only file system may not be written either.
        return true;
    }
}
