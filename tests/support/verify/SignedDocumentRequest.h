// The host's validation request for one signature of a PDF file, as the host's
// verification road makes it: the document opened by the host stand-in, the
// signature's /Contents bytes (padding included), a data buffer over the bytes
// its /ByteRange names, and fresh result and properties cabinets.
//
//   SignedDocumentRequest request(path);            // the first signature
//   DSEngineVerifier().verify(request.params());
//   EXPECT_EQ(request.result("id"), 4);
//
// Needs an installed host stand-in (HostFixture) for its lifetime. Throws
// std::runtime_error when the file cannot be opened or has no such signature.
#pragma once

#include "hostapi/HostApi.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace testverify {

class SignedDocumentRequest {
public:
    // The index-th signature or document time-stamp dictionary, in field order.
    explicit SignedDocumentRequest(const std::string& path, std::size_t index = 0, bool checkRevocation = true);
    ~SignedDocumentRequest();
    SignedDocumentRequest(const SignedDocumentRequest&) = delete;
    SignedDocumentRequest& operator=(const SignedDocumentRequest&) = delete;

    HostValidationParams& params() { return params_; }
    HostCosDoc cosDoc() const { return params_.cosDoc; }
    const std::string& contents() const { return contents_; }
    // The /SubFilter of the dictionary.
    const std::string& subFilter() const { return subFilter_; }

    // An integer of the result (properties) cabinet; nullopt when absent.
    std::optional<int> result(const std::string& key) const;
    std::optional<int> intProperty(const std::string& key) const;
    std::optional<bool> boolProperty(const std::string& key) const;
    std::optional<std::string> textProperty(const std::string& key) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string contents_;
    std::string subFilter_;
    HostValidationParams params_{};
};

}  // namespace testverify
