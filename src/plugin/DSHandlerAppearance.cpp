// The handler callbacks with which the host draws a signature: validity texts, the
// validity logo and its three drawings, and the appearance of a new signature field.
#include "plugin/DSHandler.h"

#include "Host.h"
#include "Messages.h"
#include "engine/DSEngineVerifier.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

// GetValidityLogoAtom hands out the atoms of these names. GetLogo maps an atom back to its drawing
// by making each name's atom again and comparing.
const char* const kValidLogo = "DocSign Signature Valid";
const char* const kUnknownLogo = "DocSign Signature Unknown";
const char* const kInvalidLogo = "DocSign Signature Invalid";

// A double tick.
const char kDoubleValidStream[] =
    "% DSDoubleValid\n"
    "q\n"
    "0 J 0 j 4 M []0 d\n"
    "1.5 i \n"
    "1 g\n"
    "370 37 m\n"
    "0 401 l\n"
    "126 574 l\n"
    "365 289 l\n"
    "779 1000 l\n"
    "944 876 l\n"
    "h f\n"
    "0 g\n"
    "406 0 m\n"
    "55 349 l\n"
    "157 485 l\n"
    "396 200 l\n"
    "817 916 l\n"
    "963 808 l\n"
    "h f\n"
    "0 G\n"
    "0 0.7 0.23 rg\n"
    "15 w\n"
    "377 50 m\n"
    "25 399 l\n"
    "128 536 l\n"
    "367 251 l\n"
    "787 967 l\n"
    "934 859 l\n"
    "b\n"
    "Q";

// A question mark: a black outline with its dot, then the same mark in yellow with a
// grey outline, moved by (-26, +26).
const char kUnknownStream[] =
    "% DSUnknown\n"
    "q\n"
    "1 G\n"
    "1 g\n"
    "0.1 0 0 0.1 9 0 cm\n"
    "0 J 0 j 4 M []0 d\n"
    "1 i\n"
    "0 g\n"
    "190 680 m\n"
    "190 840 330 930 500 930 c\n"
    "680 930 800 830 800 690 c\n"
    "800 570 730 510 650 455 c\n"
    "575 405 478 365 478 300 c\n"
    "478 250 l\n"
    "308 250 l\n"
    "308 320 l\n"
    "308 440 390 500 475 555 c\n"
    "570 620 630 650 630 705 c\n"
    "630 770 575 800 500 800 c\n"
    "425 800 365 765 365 680 c\n"
    "h f\n"
    "308 214 170 -164 re\n"
    "f\n"
    "0.44 G\n"
    "1.2 w\n"
    "1 1 0.4 rg\n"
    "164 706 m\n"
    "164 866 304 956 474 956 c\n"
    "654 956 774 856 774 716 c\n"
    "774 596 704 536 624 481 c\n"
    "549 431 452 391 452 326 c\n"
    "452 276 l\n"
    "282 276 l\n"
    "282 346 l\n"
    "282 466 364 526 449 581 c\n"
    "544 646 604 676 604 731 c\n"
    "604 796 549 826 474 826 c\n"
    "399 826 339 791 339 706 c\n"
    "h b\n"
    "282 240 170 -164 re\n"
    "b\n"
    "Q";

// A cross: a black outline, then the same cross in red with a grey outline, moved by
// (-19, +51).
const char kInvalidStream[] =
    "% DSInvalid\n"
    "q\n"
    "0.1 0 0 0.1 5 0 cm\n"
    "0 J 0 j 4 M []0 d\n"
    "1 i\n"
    "1 G\n"
    "0 g\n"
    "140 40 m\n"
    "460 360 l\n"
    "780 40 l\n"
    "880 140 l\n"
    "560 460 l\n"
    "880 780 l\n"
    "880 830 830 880 780 880 c\n"
    "460 560 l\n"
    "140 880 l\n"
    "40 780 l\n"
    "360 460 l\n"
    "40 140 l\n"
    "40 90 90 40 140 40 c\n"
    "h f\n"
    "0.44 G\n"
    "1 0 0 rg\n"
    "1.2 w\n"
    "121 91 m\n"
    "441 411 l\n"
    "761 91 l\n"
    "861 191 l\n"
    "541 511 l\n"
    "861 831 l\n"
    "861 881 811 931 761 931 c\n"
    "441 611 l\n"
    "121 931 l\n"
    "21 831 l\n"
    "341 511 l\n"
    "21 191 l\n"
    "21 141 71 91 121 91 c\n"
    "h b\n"
    "Q";

// Boxes as the host reads them: left, top, right, bottom.
const HostFixedRect kDoubleValidBox{0, 0, 0x03C39459, 0x03E80000};
// The unknown and invalid drawings share this box. Both streams scale their path coordinates by
// 0.1 with their own "cm" operator, while the double tick has none and uses its own box.
const HostFixedRect kSmallBox{0, 0, 0x00630000, 0x00630000};

// All three pointers refer to static storage, so the stream and box that GetLogo returns stay
// valid for as long as the module is loaded.
struct Logo {
    const char* name;
    const char* stream;
    const HostFixedRect* box;
};

// The names are distinct, so at most one entry matches an atom. The order of the entries does not
// change the result.
const Logo kLogos[] = {
    {kValidLogo, kDoubleValidStream, &kDoubleValidBox},
    {kUnknownLogo, kUnknownStream, &kSmallBox},
    {kInvalidLogo, kInvalidStream, &kSmallBox},
};

// a and d are one and the other four entries are zero, which is the identity transform. It is the
// default Matrix, the starting value of a product, and every layer's matrix.
const HostFixedMatrix kIdentity{HOST_FIXED_ONE, 0, 0, HOST_FIXED_ONE, 0, 0};

// A number of a PDF array as a fixed number: integers are scaled, reals taken as they are.
HostFixed fixedOf(HostPdfObj number)
{
    // A Matrix entry may be written as an integer or a real. The integer 2 becomes
    // HOST_FIXED_FROM_INT(2). Every other type, reals included, is read through fixedValue.
    if (host::objectType(number) == HOST_PDF_INTEGER)
        return HOST_FIXED_FROM_INT(host::intValue(number));
    return host::fixedValue(number);
}

}  // namespace

std::string buildValidityText()
{
    // An empty validationMessage means no failure has been recorded. For a message "X", the result
    // is "DAVA: ", the text of "validation.error", a blank and "X".
    std::string text = "DAVA: ";
    if (validationMessage.empty())
        text += getMessage("validation.ok");
    else
        text += getMessage("validation.error") + " " + validationMessage;
    return text;
}

HostText DSHandler::GetValidityText(HostCabinet, std::int32_t validityKind, void*)
{
    try {
        // The results cabinet is ignored, so every signature gets the same text while
        // validationMessage stays the same. Kinds 7 and 11 answer null.
        if (validityKind < 8 || validityKind > 10)
            return nullptr;
        return host::newText(buildValidityText());
    } catch (...) {
        return nullptr;
    }
}

HostAtom DSHandler::GetValidityLogoAtom(HostCabinet results, std::int32_t validityKind)
{
    try {
        // A cabinet without "digest" reads as 0, which for kind 1 selects the unknown logo.
        const std::int32_t digest = host::cabinetGetInt(results, "digest", 0);
        // For kind 1, digest 0–2 gives the unknown logo and 4, 5 or 7 gives the valid logo. Any
        // other digest, such as 3 or 6, gives the null atom.
        if (validityKind == 1) {
            if (digest >= 0 && digest <= 2)
                return host::atom(kUnknownLogo);
            if (digest == 4 || digest == 5 || digest == 7)
                return host::atom(kValidLogo);
            return HOST_NULL_ATOM;
        }
        // For kind 3, only digest 3 or 6 gives the invalid logo.
        if (validityKind == 3)
            return digest == 3 || digest == 6 ? host::atom(kInvalidLogo) : HOST_NULL_ATOM;
        // Any other kind is answered with its own number as an atom. For example, kind 2 answers
        // atom 2.
        return static_cast<HostAtom>(validityKind);
    } catch (...) {
        return HOST_NULL_ATOM;
    }
}

void DSHandler::GetLogo(HostAtom logo, const char** contentStream, const HostFixedRect** box)
{
    try {
        // Both outputs are cleared first, so an atom that matches no name leaves them null. Either
        // output pointer may be null and is then skipped.
        if (contentStream != nullptr)
            *contentStream = nullptr;
        if (box != nullptr)
            *box = nullptr;
        for (const Logo& candidate : kLogos) {
            // Each candidate's atom is made again on every call rather than cached.
            if (logo == host::atom(candidate.name)) {
                if (contentStream != nullptr)
                    *contentStream = candidate.stream;
                if (box != nullptr)
                    *box = candidate.box;
                return;
            }
        }
    } catch (...) {
        if (contentStream != nullptr)
            *contentStream = nullptr;
        if (box != nullptr)
            *box = nullptr;
    }
}

void DSHandler::DocSignFixedRect(HostFixedRect& rect, HostFixed left, HostFixed bottom, HostFixed right,
                                 HostFixed top)
{
    // The parameters come in PDF order (left, bottom, right, top) but are stored by field name, so
    // callers must pass bottom second.
    rect.left = left;
    rect.top = top;
    rect.right = right;
    rect.bottom = bottom;
}

HostPdfObj DSHandler::CreateN2XObject(HostCosDoc cosDoc, HostPdfObj firstObject, HostPdfObj field,
                                      const HostFixedRect& box)
{
    // The descriptor holds the label's pointer, so the label must stay alive until newLayerForm
    // returns. As a local it does.
    host::UniqueText label(host::newText("Quorvel appearance"));
    HostLayerDescriptor descriptor{0, HOST_FIXED_ONE, label.get()};
    return host::newLayerForm(cosDoc, descriptor, box, firstObject, field);
}

void putMatrix(HostCosDoc cosDoc, HostPdfObj dictionary, HostAtom key, const HostFixedMatrix& matrix)
{
    // The entries go in the order a b c d h v, so h and v fill the two translation positions of
    // the PDF matrix.
    HostPdfObj array = host::newArray(cosDoc, false, 6);
    const HostFixed numbers[6] = {matrix.a, matrix.b, matrix.c, matrix.d, matrix.h, matrix.v};
    for (std::int32_t i = 0; i < 6; ++i)
        host::arrayInsert(array, i, host::newFixed(cosDoc, false, numbers[i]));
    host::dictPut(dictionary, key, array);
}

HostPdfObj DSHandler::DocSignStreamToXObject(HostPdfObj stream, const HostFixedMatrix* matrix,
                                             const HostFixedRect* box, bool useAsIs)
{
    // A null object or a non-stream is returned unchanged, with nothing written.
    if (host::isNull(stream) || host::objectType(stream) != HOST_PDF_STREAM)
        return stream;
    // When useAsIs is false, the edits go to a copy in the same document and the caller's stream
    // is left as it was.
    if (!useAsIs)
        stream = host::copyObject(stream, host::documentOf(stream));
    const HostCosDoc cosDoc = host::documentOf(stream);
    HostPdfObj dictionary = host::streamDictionary(stream);
    // These three keys are written every time and replace any existing values.
    host::dictPut(dictionary, "Type", host::newName(cosDoc, false, std::string("XObject")));
    host::dictPut(dictionary, "Subtype", host::newName(cosDoc, false, std::string("Form")));
    host::dictPut(dictionary, "FormType", host::newInteger(cosDoc, false, 1));
    if (box != nullptr) {
        HostPdfObj bbox = host::newArray(cosDoc, false, 4);
        // The box is written in PDF order (left, bottom, right, top), not in the struct's field
        // order.
        const HostFixed corners[4] = {box->left, box->bottom, box->right, box->top};
        for (std::int32_t i = 0; i < 4; ++i)
            host::arrayInsert(bbox, i, host::newFixed(cosDoc, false, corners[i]));
        host::dictPut(dictionary, "BBox", bbox);
    }
    const HostAtom matrixKey = host::atom("Matrix");
    HostPdfObj existing = host::dictGet(dictionary, matrixKey);
    const bool hasMatrix = !host::isNull(existing);
    // With no matrix given, an existing Matrix is kept, or the identity is added when none exists.
    // A given matrix is stored as-is when none exists.
    if (matrix == nullptr) {
        if (!hasMatrix)
            putMatrix(cosDoc, dictionary, matrixKey, kIdentity);
    } else if (!hasMatrix) {
        putMatrix(cosDoc, dictionary, matrixKey, *matrix);
    } else {
        HostFixedMatrix current = kIdentity;
        // An existing Matrix that is not an array, or has fewer than six entries, counts as the
        // identity.
        if (host::objectType(existing) == HOST_PDF_ARRAY && host::arrayLength(existing) >= 6) {
            current = HostFixedMatrix{fixedOf(host::arrayGet(existing, 0)), fixedOf(host::arrayGet(existing, 1)),
                                      fixedOf(host::arrayGet(existing, 2)), fixedOf(host::arrayGet(existing, 3)),
                                      fixedOf(host::arrayGet(existing, 4)), fixedOf(host::arrayGet(existing, 5))};
        }
        HostFixedMatrix product = kIdentity;
        // The given matrix and the existing one are combined by the host's concatMatrix, and the
        // result replaces the old entry.
        host::concatMatrix(product, *matrix, current);
        putMatrix(cosDoc, dictionary, matrixKey, product);
    }
    return stream;
}

std::int32_t DSHandler::SigCreateAPNXObj(HostPubSecEngine, HostPdfObj* appearance, HostAppearanceRequest* request)
{
    try {
        // A null appearance or request answers 0, and nothing is created.
        if (appearance == nullptr || request == nullptr)
            return 0;
        const HostCosDoc cosDoc = host::cosDocOf(request->document);
        const HostPdfObj annotation = host::fieldAnnotation(request->field);

        HostAppearanceTraits first{}, second{}, single{};
        host::annotationTraitsPair(annotation, first, second);
        host::annotationTraits(annotation, single);
        HostFixedRect rect{};
        host::annotationRect(annotation, rect);
        // The size is measured in fixed units from the annotation's rectangle.
        const HostFixed width = rect.right - rect.left;
        const HostFixed height = rect.top - rect.bottom;

        const std::int32_t rotation = host::pageRotation(request->document, host::docViewPageNum(host::activeDocView()));
        HostFixedRect box{};
        // On a quarter-turned page the box swaps the sides. For example, a field 100 wide and 40
        // tall at rotation 90 gets right = 40 and top = 100.
        if (rotation == 90 || rotation == 270)
            DocSignFixedRect(box, 0, 0, height, width);
        else
            DocSignFixedRect(box, 0, 0, width, height);

        // Only the second of the four layers is built. The other three are null objects.
        const HostPdfObj layers[4] = {host::nullObject(),
                                      CreateN2XObject(cosDoc, request->layerSource, request->field, box),
                                      host::nullObject(), host::nullObject()};
        const HostFixedMatrix matrices[4] = {kIdentity, kIdentity, kIdentity, kIdentity};
        const HostFixed scalePair[2] = {0, HOST_FIXED_ONE};
        HostAppearanceAssembly assembly{};
        assembly.cosDoc = cosDoc;
        assembly.layers = layers;
        assembly.matrices = matrices;
        assembly.reserved12 = 0;
        assembly.layerCount = 4;
        assembly.traits = &single;
        assembly.traitsFirst = &first;
        assembly.traitsSecond = &second;
        assembly.width = width;
        assembly.height = height;
        assembly.rotation = static_cast<std::int16_t>(rotation);
        assembly.reserved42 = 0;
        assembly.scalePair = scalePair;
        // The assembled stream becomes a form XObject in place, with no box and no matrix. A
        // Matrix already present is kept, otherwise the identity is added, and no BBox is written.
        const HostPdfObj stream = host::assembleAppearance(assembly);
        *appearance = DocSignStreamToXObject(stream, nullptr, nullptr, true);
        // Any exception before this point answers 0 and leaves *appearance as the caller set it.
        return 1;
    } catch (...) {
        return 0;
    }
}
