// The "Cos" table over qpdf: object types, values, new objects, dictionaries,
// arrays and streams. A call on an object of the wrong type answers the null
// object, 0 or false and changes nothing.
#include "CoreServices.h"
#include "PdfOperations.h"
#include "pdf/Guard.h"
#include "pdf/PdfDocument.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <climits>
#include <cmath>

namespace hoststandin::pdf {
namespace {

const HostPdfObj nullValue{0, 0};

// The document of a Cos document handle and a value, or null.
PdfDocument* docOf(HostCosDoc doc)
{
    return PdfDocument::fromCosDoc(doc);
}

// An atom named Type gives "/Type"; an empty atom name gives an empty string, which callers treat
// as no key.
std::string keyOf(HostAtom atom)
{
    std::string name = atomString(atom);
    return name.empty() ? std::string() : "/" + name;
}

// Dictionary operations also apply to the dictionary of a stream.
QPDFObjectHandle dictionaryOf(QPDFObjectHandle object)
{
    // Streams are given their dictionary, so the dictionary calls also work on stream attributes.
    if (object.isStream())
        return object.getDict();
    return object;
}

HostFixed toFixed(double value)
{
    // Rounds to the nearest 16.16 value and clamps: 1.5 gives 98304, while 40000 would need
    // 2621440000 and saturates at INT32_MAX.
    double scaled = std::round(value * 65536.0);
    if (scaled > INT32_MAX)
        return INT32_MAX;
    if (scaled < INT32_MIN)
        return INT32_MIN;
    return static_cast<HostFixed>(scaled);
}

HostPdfObj finish(PdfDocument& doc, QPDFObjectHandle object, HostBool indirect)
{
    // An object that is already indirect stays as it is whatever is asked; a direct one becomes a
    // new indirect object only on request.
    if (indirect && !object.isIndirect())
        object = doc.qpdf().makeIndirectObject(object);
    return doc.wrap(object);
}

// A value may only be put into an object of the same document.
bool sameDocument(HostPdfObj container, HostPdfObj value)
{
    // The all-zero null object may go into any container; anything else must belong to the same
    // known document.
    if (value.word0 == 0 && value.word1 == 0)
        return true;
    PdfDocument* a = PdfDocument::documentOf(container);
    return a != nullptr && a == PdfDocument::documentOf(value);
}

std::string readHostStream(HostStream source)
{
    std::string bytes;
    char buffer[4096];
    const HostAcroSupportTable& support = acroSupportTable();
    size_t n;
    // The whole host stream is read into memory until streamRead returns 0.
    while ((n = support.streamRead(source, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

} // namespace

int32_t objType(HostPdfObj obj)
{
    return guarded<int32_t>(HOST_PDF_NULL, [&] {
        auto o = PdfDocument::unwrap(obj);
        switch (o.getTypeCode()) {
        case ::ot_integer: return int32_t{HOST_PDF_INTEGER};
        // Reals are reported as the fixed type; null and any other qpdf type count as the null
        // type.
        case ::ot_real: return int32_t{HOST_PDF_FIXED};
        case ::ot_boolean: return int32_t{HOST_PDF_BOOLEAN};
        case ::ot_name: return int32_t{HOST_PDF_NAME};
        case ::ot_string: return int32_t{HOST_PDF_STRING};
        case ::ot_dictionary: return int32_t{HOST_PDF_DICT};
        case ::ot_array: return int32_t{HOST_PDF_ARRAY};
        case ::ot_stream: return int32_t{HOST_PDF_STREAM};
        default: return int32_t{HOST_PDF_NULL};
        }
    });
}

HostPdfObj nullObj()
{
    return nullValue;
}

HostBool objIsIndirect(HostPdfObj obj)
{
    return guarded<HostBool>(HOST_FALSE, [&] { return HostBool(PdfDocument::unwrap(obj).isIndirect()); });
}

HostBool objEqual(HostPdfObj a, HostPdfObj b)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        // Identical handles are equal, and objects of different documents never are.
        if (a.word0 == b.word0 && a.word1 == b.word1)
            return HOST_TRUE;
        if (PdfDocument::documentOf(a) != PdfDocument::documentOf(b))
            return HOST_FALSE;
        auto x = PdfDocument::unwrap(a), y = PdfDocument::unwrap(b);
        // An indirect object equals only another indirect one with the same number and generation.
        if (x.isIndirect() || y.isIndirect())
            return HostBool(x.isIndirect() && y.isIndirect() && x.getObjGen() == y.getObjGen());
        // Direct objects must match in type and serialised form, so integer 5 and real 5.0 differ;
        // streams never compare equal this way.
        return HostBool(x.getTypeCode() == y.getTypeCode() && !x.isStream() && x.unparseBinary() == y.unparseBinary());
    });
}

int32_t objNum(HostPdfObj obj)
{
    return guarded<int32_t>(0, [&] {
        auto o = PdfDocument::unwrap(obj);
        // Direct objects have no number, so 0 is returned, as objGen below does too.
        return o.isIndirect() ? o.getObjectID() : 0;
    });
}

int32_t objGen(HostPdfObj obj)
{
    return guarded<int32_t>(0, [&] {
        auto o = PdfDocument::unwrap(obj);
        return o.isIndirect() ? o.getGeneration() : 0;
    });
}

HostPdfObj objByNum(HostCosDoc doc, int32_t num, int32_t gen)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        // Object numbers start at 1 and generations at 0; a number qpdf does not resolve gives the
        // null object.
        if (d == nullptr || num <= 0 || gen < 0)
            return nullValue;
        auto o = d->qpdf().getObject(num, gen);
        return o.isNull() ? nullValue : d->wrap(o);
    });
}

HostCosDoc objCosDoc(HostPdfObj obj)
{
    // No guard is needed because the handle is only looked up.
    PdfDocument* d = PdfDocument::documentOf(obj);
    return d == nullptr ? nullptr : d->cosDoc();
}

HostPdfObj objCopy(HostPdfObj obj, HostCosDoc doc)
{
    return guarded(nullValue, [&] {
        PdfDocument* target = docOf(doc);
        PdfDocument* source = PdfDocument::documentOf(obj);
        if (target == nullptr || source == nullptr)
            return nullValue;
        auto o = PdfDocument::unwrap(obj);
        QPDF& pdf = target->qpdf();
        if (source != target)
            return o.isIndirect() ? target->wrap(pdf.copyForeignObject(o)) : nullValue;
        if (o.isStream()) {
            // A stream is rebuilt from its raw, still encoded bytes and a reparsed copy of its
            // dictionary, so the filter entries still describe the data.
            auto dict = QPDFObjectHandle::parse(&pdf, o.getDict().unparse());
            auto raw = o.getRawStreamData();
            auto copy = QPDFObjectHandle::newStream(&pdf, std::string(reinterpret_cast<const char*>(raw->getBuffer()),
                                                                      raw->getSize()));
            copy.replaceDict(dict);
            return target->wrap(copy);
        }
        // Other objects are reparsed from their resolved text, and the copy is made indirect
        // exactly when the source was.
        auto copy = QPDFObjectHandle::parse(&pdf, o.unparseResolved());
        return finish(*target, copy, HostBool(o.isIndirect()));
    });
}

HostPdfObj catalog(HostCosDoc doc)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        return d == nullptr ? nullValue : d->wrap(d->qpdf().getRoot());
    });
}

HostPdfObj newInteger(HostCosDoc doc, HostBool indirect, int32_t value)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        return d == nullptr ? nullValue : finish(*d, QPDFObjectHandle::newInteger(value), indirect);
    });
}

HostPdfObj newFixed(HostCosDoc doc, HostBool indirect, HostFixed value)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        // The fixed value is written as a real with five decimals, so 98304 becomes 1.5.
        return d == nullptr ? nullValue
                            : finish(*d, QPDFObjectHandle::newReal(value / 65536.0, 5, true), indirect);
    });
}

HostPdfObj newBoolean(HostCosDoc doc, HostBool indirect, HostBool value)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        return d == nullptr ? nullValue : finish(*d, QPDFObjectHandle::newBool(value != 0), indirect);
    });
}

HostPdfObj newName(HostCosDoc doc, HostBool indirect, HostAtom name)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        std::string key = keyOf(name);
        return d == nullptr || key.empty() ? nullValue : finish(*d, QPDFObjectHandle::newName(key), indirect);
    });
}

HostPdfObj newString(HostCosDoc doc, HostBool indirect, const void* bytes, size_t length)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        // A null pointer is allowed only with length 0, which makes an empty string.
        if (d == nullptr || (bytes == nullptr && length != 0))
            return nullValue;
        std::string value(static_cast<const char*>(bytes), length);
        return finish(*d, QPDFObjectHandle::newString(value), indirect);
    });
}

// The size hint is ignored; the array starts empty, as does the dictionary in newDict.
HostPdfObj newArray(HostCosDoc doc, HostBool indirect, int32_t)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        return d == nullptr ? nullValue : finish(*d, QPDFObjectHandle::newArray(), indirect);
    });
}

HostPdfObj newDict(HostCosDoc doc, HostBool indirect, int32_t)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        return d == nullptr ? nullValue : finish(*d, QPDFObjectHandle::newDictionary(), indirect);
    });
}

HostPdfObj newStream(HostCosDoc doc, HostBool, HostStream source, int64_t start, int64_t length,
                     HostBool sourceEncoded, HostPdfObj attributes, HostPdfObj)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = docOf(doc);
        if (d == nullptr || source == nullptr || start < 0)
            return nullValue;
        std::string bytes = readHostStream(source);
        // A start past the end gives the null object; a negative length keeps the rest, so 100
        // bytes with start 10 and length 20 keep bytes 10 to 29.
        if (static_cast<uint64_t>(start) > bytes.size())
            return nullValue;
        bytes.erase(0, static_cast<size_t>(start));
        if (length >= 0 && static_cast<uint64_t>(length) < bytes.size())
            bytes.resize(static_cast<size_t>(length));
        auto dict = QPDFObjectHandle::newDictionary();
        auto given = PdfDocument::unwrap(attributes);
        if (given.isDictionary()) {
            if (PdfDocument::documentOf(attributes) != d)
                return nullValue;
            // A shallow copy is used so the caller's attribute dictionary is not changed by the
            // key removals below.
            dict = given.shallowCopy();
        }
        // Data that are not encoded yet are kept as they are, without a filter.
        if (!sourceEncoded) {
            dict.removeKey("/Filter");
            dict.removeKey("/DecodeParms");
        }
        // Any given /Length is dropped because the bytes may have been trimmed and no longer match
        // it.
        dict.removeKey("/Length");
        auto stream = QPDFObjectHandle::newStream(&d->qpdf(), bytes);
        for (const auto& key : dict.getKeys())
            stream.getDict().replaceKey(key, dict.getKey(key));
        return d->wrap(stream);
    });
}

int32_t intValue(HostPdfObj obj)
{
    return guarded<int32_t>(0, [&] {
        auto o = PdfDocument::unwrap(obj);
        if (!o.isInteger())
            return int32_t{0};
        long long v = o.getIntValue();
        // Integers outside the 32-bit range answer 0 rather than being clamped.
        return v > INT32_MAX || v < INT32_MIN ? int32_t{0} : static_cast<int32_t>(v);
    });
}

HostFixed fixedValue(HostPdfObj obj)
{
    return guarded<HostFixed>(0, [&] {
        auto o = PdfDocument::unwrap(obj);
        // Integers are accepted too and converted through the clamping toFixed.
        return o.isNumber() ? toFixed(o.getNumericValue()) : HostFixed{0};
    });
}

HostBool boolValue(HostPdfObj obj)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto o = PdfDocument::unwrap(obj);
        return HostBool(o.isBool() && o.getBoolValue());
    });
}

HostAtom nameValue(HostPdfObj obj)
{
    return guarded<HostAtom>(HOST_NULL_ATOM, [&] {
        auto o = PdfDocument::unwrap(obj);
        // The leading slash of the qpdf name is stripped before the name is interned.
        return o.isName() ? internAtom(o.getName().substr(1)) : HOST_NULL_ATOM;
    });
}

const char* stringValue(HostPdfObj obj, size_t* length)
{
    // The length is zeroed before anything else so it reads 0 on every failure path.
    if (length != nullptr)
        *length = 0;
    return guarded<const char*>(nullptr, [&]() -> const char* {
        PdfDocument* d = PdfDocument::documentOf(obj);
        auto o = PdfDocument::unwrap(obj);
        if (d == nullptr || !o.isString())
            return nullptr;
        std::string bytes = o.getStringValue();
        if (length != nullptr)
            *length = bytes.size();
        // The bytes are handed to the document's keepString, and its pointer is returned, not one
        // into the local string that goes out of scope.
        return d->keepString(obj, std::move(bytes));
    });
}

HostPdfObj dictGet(HostPdfObj dict, HostAtom key)
{
    return guarded(nullValue, [&] {
        std::string name = atomString(key);
        return name.empty() ? nullValue : dictGetByString(dict, name.c_str());
    });
}

HostPdfObj dictGetByString(HostPdfObj dict, const char* key)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = PdfDocument::documentOf(dict);
        auto o = dictionaryOf(PdfDocument::unwrap(dict));
        if (d == nullptr || key == nullptr || *key == '\0' || !o.isDictionary())
            return nullValue;
        // A missing key still yields a wrapped object, qpdf's null, not the all-zero handle.
        return d->wrap(o.getKey(std::string("/") + key));
    });
}

HostBool dictPut(HostPdfObj dict, HostAtom key, HostPdfObj value)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        std::string name = atomString(key);
        return name.empty() ? HOST_FALSE : dictPutByString(dict, name.c_str(), value);
    });
}

HostBool dictPutByString(HostPdfObj dict, const char* key, HostPdfObj value)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto o = dictionaryOf(PdfDocument::unwrap(dict));
        // The value must be the null object or belong to the same document as the dictionary.
        if (key == nullptr || *key == '\0' || !o.isDictionary() || !sameDocument(dict, value))
            return HOST_FALSE;
        o.replaceKey(std::string("/") + key, PdfDocument::unwrap(value));
        return HOST_TRUE;
    });
}

HostBool dictRemove(HostPdfObj dict, HostAtom key)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto o = dictionaryOf(PdfDocument::unwrap(dict));
        std::string name = keyOf(key);
        if (name.empty() || !o.isDictionary())
            return HOST_FALSE;
        o.removeKey(name);
        return HOST_TRUE;
    });
}

HostBool dictEnum(HostPdfObj dict, HostDictEnumProc proc, void* clientData)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        PdfDocument* d = PdfDocument::documentOf(dict);
        auto o = dictionaryOf(PdfDocument::unwrap(dict));
        if (d == nullptr || proc == nullptr || !o.isDictionary())
            return HOST_FALSE;
        // Keys in ascending byte order; a null value is no entry.
        for (const auto& key : o.getKeys()) {
            auto value = o.getKey(key);
            if (value.isNull())
                continue;
            // Enumeration stops at the first false from proc, and the call then answers false.
            if (!proc(d->wrap(QPDFObjectHandle::newName(key)), d->wrap(value), clientData))
                return HOST_FALSE;
        }
        return HOST_TRUE;
    });
}

int32_t arrayLength(HostPdfObj array)
{
    return guarded<int32_t>(0, [&] {
        auto o = PdfDocument::unwrap(array);
        return o.isArray() ? o.getArrayNItems() : 0;
    });
}

HostPdfObj arrayGet(HostPdfObj array, int32_t index)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = PdfDocument::documentOf(array);
        auto o = PdfDocument::unwrap(array);
        // Indexes run from 0 to length - 1; anything else gives the null object.
        if (d == nullptr || !o.isArray() || index < 0 || index >= o.getArrayNItems())
            return nullValue;
        return d->wrap(o.getArrayItem(index));
    });
}

HostBool arrayPut(HostPdfObj array, int32_t index, HostPdfObj value)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto o = PdfDocument::unwrap(array);
        if (!o.isArray() || index < 0 || index >= o.getArrayNItems() || !sameDocument(array, value))
            return HOST_FALSE;
        o.setArrayItem(index, PdfDocument::unwrap(value));
        return HOST_TRUE;
    });
}

HostBool arrayInsert(HostPdfObj array, int32_t index, HostPdfObj value)
{
    return guarded<HostBool>(HOST_FALSE, [&] {
        auto o = PdfDocument::unwrap(array);
        // Unlike arrayPut, an index equal to the length is allowed and appends the value.
        if (!o.isArray() || index < 0 || index > o.getArrayNItems() || !sameDocument(array, value))
            return HOST_FALSE;
        o.insertItem(index, PdfDocument::unwrap(value));
        return HOST_TRUE;
    });
}

HostPdfObj streamDict(HostPdfObj stream)
{
    return guarded(nullValue, [&] {
        PdfDocument* d = PdfDocument::documentOf(stream);
        auto o = PdfDocument::unwrap(stream);
        return d == nullptr || !o.isStream() ? nullValue : d->wrap(o.getDict());
    });
}

int64_t streamLength(HostPdfObj stream)
{
    return guarded<int64_t>(0, [&] {
        auto o = PdfDocument::unwrap(stream);
        // The length is that of the raw, still encoded data, not the decoded content.
        return o.isStream() ? static_cast<int64_t>(o.getRawStreamData()->getSize()) : int64_t{0};
    });
}

HostStream streamOpenRaw(HostPdfObj stream)
{
    return guarded<HostStream>(nullptr, [&]() -> HostStream {
        auto o = PdfDocument::unwrap(stream);
        if (!o.isStream())
            return nullptr;
        auto raw = o.getRawStreamData();
        // The new stream reads a copy of the raw bytes, so later changes to the PDF stream do not
        // reach it.
        return newByteStream(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    });
}

} // namespace hoststandin::pdf
