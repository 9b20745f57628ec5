#include "Messages.h"

#include "MessageCatalogue.h"
#include "PadesException.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <mutex>
#include <sstream>

namespace {

using Catalogue = Poco::AutoPtr<Poco::Util::PropertyFileConfiguration>;

// Built on first use and kept for the life of the process. The properties
// parser does no encoding conversion, so values keep their Windows-1252 bytes.
const Catalogue& catalogue()
{
    static std::once_flag once;
    static Catalogue instance;
    std::call_once(once, [] {
        std::istringstream in(std::string(messageCatalogue, messageCatalogueSize));
        instance = new Poco::Util::PropertyFileConfiguration(in);
    });
    return instance;
}

}  // namespace

std::string getMessage(const std::string& key)
{
    try {
        return catalogue()->getString(key);
    } catch (const Poco::NotFoundException&) {
        throw MessageNotFoundException();
    }
}
