// One signature dictionary of a document as read: its /Type, /Name, /Filter,
// /SubFilter and /Contents. PDFBox::getSignature hands it out.
#pragma once

#include "BinaryData.h"

#include <string>

struct PDSignature {
    std::string type;        // always "Sig"
    std::string name;        // /Name up to its first zero byte; empty without /Name
    std::string filter;      // the name of /Filter
    std::string subFilter;   // the name of /SubFilter
    BinaryData contents;     // the /Contents bytes, padding included

    const std::string& getType() const { return type; }
    const std::string& getName() const { return name; }
    const std::string& getFilter() const { return filter; }
    const std::string& getSubFilter() const { return subFilter; }
    const BinaryData& getContents() const { return contents; }
};
