#include "pdf/ObjectParser.h"

#include <vector>

namespace hoststandin::pdf {

ObjectParser::ObjectParser()
{
    context_.setSuppressWarnings(true);
    context_.emptyPDF();
}

QPDFObjectHandle ObjectParser::parse(const std::shared_ptr<InputSource>& input, const std::string& description,
                                     QPDFTokenizer& tokenizer, bool& empty, std::string* ambiguity)
{
    auto object = QPDFObjectHandle::parse(input, description, tokenizer, empty, nullptr, &context_);
    // qpdf's parser warns, through the parser's document, where it guessed.
    const auto warnings = context_.getWarnings();
    if (ambiguity != nullptr)
        *ambiguity = warnings.empty() ? std::string() : warnings.front().getMessageDetail();
    keepReferences(object);
    return object;
}

// Every reference inside the parsed value gets its placeholder; the items are
// taken as parsed (qpdf leaves out of a dictionary's keys those that resolve
// to null).
void ObjectParser::keepReferences(QPDFObjectHandle value)
{
    std::vector<QPDFObjectHandle> pending{value};
    while (!pending.empty()) {
        QPDFObjectHandle item = pending.back();
        pending.pop_back();
        if (item.isIndirect()) {
            if (references_.insert(item.getObjGen()).second)
                context_.replaceObject(item.getObjGen(), QPDFObjectHandle::newName("/Unresolved"));
        } else if (item.isArray()) {
            for (int i = 0; i < item.getArrayNItems(); ++i)
                pending.push_back(item.getArrayItem(i));
        } else if (item.isDictionary()) {
            for (const auto& entry : item.getDictAsMap())
                pending.push_back(entry.second);
        }
    }
}

} // namespace hoststandin::pdf
