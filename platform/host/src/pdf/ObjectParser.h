// Parses PDF objects with qpdf's tokenizer and parser outside any document:
// a reference in a parsed object stays a reference, never followed by qpdf
// (the caller resolves it through the entries of a revision), and a
// dictionary keeps every key whose value is a reference. The parser's own
// document holds a placeholder for each number referred to, so that qpdf
// does not take a reference it cannot resolve for null.
//
// Bytes that qpdf reads only by guessing (a key named twice, a dictionary cut
// short, a token it does not know) are an object that other readers may read
// otherwise: parse() says so in `ambiguity`.
//
// Throws what qpdf's parser throws for bytes that are not an object.
#pragma once

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <memory>
#include <set>
#include <string>

namespace hoststandin::pdf {

class ObjectParser {
public:
    ObjectParser();
    ObjectParser(const ObjectParser&) = delete;
    ObjectParser& operator=(const ObjectParser&) = delete;

    // The object at the input's position; `empty` when there is none there.
    // `ambiguity` (when given) gets what qpdf had to guess to read it, empty
    // when nothing. The objects parsed stay valid as long as the parser.
    QPDFObjectHandle parse(const std::shared_ptr<InputSource>& input, const std::string& description,
                           QPDFTokenizer& tokenizer, bool& empty, std::string* ambiguity = nullptr);

    // How many numbers the parsed objects refer to: what the parser holds
    // grows with it (a few hundred bytes each).
    std::size_t references() const { return references_.size(); }

private:
    void keepReferences(QPDFObjectHandle value);

    QPDF context_;
    std::set<QPDFObjGen> references_;
};

} // namespace hoststandin::pdf
