#include "pdf/StreamData.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <stdexcept>

namespace hoststandin::pdf {
namespace {

// Collects what qpdf's filters write, and fails once it would pass the limit.
class BoundedSink : public Pipeline {
public:
    BoundedSink(std::string& out, std::size_t limit) : Pipeline("bounded stream data", nullptr), out_(out), limit_(limit)
    {
    }

    void write(unsigned char const* data, size_t length) override
    {
        if (length > limit_ - out_.size())
            throw std::length_error("stream data larger than " + std::to_string(limit_) + " bytes");
        out_.append(reinterpret_cast<const char*>(data), length);
    }

    void finish() override {}

private:
    std::string& out_;
    std::size_t limit_;
};

} // namespace

std::string decodedStreamData(const std::string& raw, QPDFObjectHandle filter, QPDFObjectHandle decodeParms,
                              std::size_t limit)
{
    // A document of its own, so that no stream outlives the call.
    QPDF scratch;
    scratch.setSuppressWarnings(true);
    scratch.emptyPDF();
    // The filters as text: they may belong to the document that read them.
    auto copy = [&scratch](QPDFObjectHandle value) {
        return value.isInitialized() ? QPDFObjectHandle::parse(&scratch, value.unparse()) : QPDFObjectHandle::newNull();
    };
    std::string out;
    BoundedSink sink(out, limit);
    bool attempted = false;
    bool decoded = false;
    try {
        auto stream = scratch.newStream();
        stream.replaceStreamData(raw, copy(filter), copy(decodeParms));
        decoded = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_generalized, true);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("its data cannot be decoded: ") + e.what());
    }
    if (!decoded || !attempted)
        throw std::runtime_error("its data cannot be decoded");
    return out;
}

} // namespace hoststandin::pdf
