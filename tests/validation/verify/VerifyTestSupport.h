// Helpers shared by the tests of the policy checks: the outcome of a check
// sequence as the class and text of what it raised.
#pragma once

#include "Messages.h"
#include "PadesException.h"

#include <functional>
#include <optional>
#include <string>

namespace verifytest {

struct Outcome {
    std::string kind;     // "none", "DownloadException", "CmsException", "CertificateValidException", "Exception"
    std::string message;  // what() of the exception, empty for none
    std::optional<FailureCause> cause;  // the exception's, none for none
};

inline Outcome outcomeOf(const std::function<void()>& steps)
{
    try {
        steps();
        return {"none", "", std::nullopt};
    } catch (const DownloadException& e) {
        return {"DownloadException", e.what(), e.cause()};
    } catch (const CmsException& e) {
        return {"CmsException", e.what(), e.cause()};
    } catch (const CertificateValidException& e) {
        return {"CertificateValidException", e.what(), e.cause()};
    } catch (const ConfigurationMissingException& e) {
        return {"ConfigurationMissingException", e.what(), e.cause()};
    } catch (const Exception& e) {
        return {"Exception", e.what(), e.cause()};
    }
}

inline std::string text(const std::string& key) { return getMessage(key); }

}  // namespace verifytest
