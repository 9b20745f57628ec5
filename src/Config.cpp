#include "Config.h"

#include "Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <stdlib.h>
#include <unistd.h>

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

// Creates a file of a name no other process uses in the data folder and
// removes it again: two processes probing the same folder at once never meet.
void writeProbeFile(const std::string& dataFolder)
{
    Poco::File(dataFolder).createDirectories();
    std::string name = dataFolder + "tmp-probe-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        Poco::File::handleLastError(dataFolder);
    ::close(fd);
    if (::unlink(name.c_str()) != 0)
        Poco::File::handleLastError(name);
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
        probeSteps(getPluginDataDir());
        return false;
    } catch (const Poco::FileAccessDeniedException&) {
        // EACCES or EPERM: the folder refuses writes.
        return true;
    } catch (const Poco::FileReadOnlyException&) {
        // EROFS: a read-only file system may not be written either.
        return true;
    } catch (const Poco::Exception& e) {
        // Any other failure says nothing of a protected mode: the work goes
        // on and meets the failure, if it lasts, where it writes.
        LOG_ERROR("Não foi possível testar a escrita na pasta de dados: " + e.displayText());
        return false;
    } catch (const std::exception& e) {
        LOG_ERROR(std::string("Não foi possível testar a escrita na pasta de dados: ") + e.what());
        return false;
    }
}
