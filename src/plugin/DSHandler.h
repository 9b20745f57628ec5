// The public-key security handler that the module registers with the host: the
// handler record with its 21 callbacks, the registration, the engines made for the
// host, the wrappers through which every engine callback reaches a DSEngine, the
// handler's properties, and the validity texts, logos and appearance the host draws.
//
// The class is empty; its state (the record, its default engine, the atoms and the two
// flags built and registered) is process-wide. No exception crosses into the host:
// engine-callback wrappers answer -1, PerformOperation -2, NewEngine null, Register
// false, the property callbacks their default (null text, null atom), the validity,
// logo and appearance callbacks null, the null atom or 0.
#pragma once

#include "hostapi/HostApi.h"

#include <cstdint>
#include <string>

class DSEngine;

class DSHandler {
public:
    // ---- Registration --------------------------------------------------------------
    // Builds the record once (default engine with the user interface on, 21 callback
    // handles) and hands it to the host. True when the host accepted it; false when a
    // handler table is missing, when already registered, or when the host refused it
    // (everything built is released then).
    static bool Register();
    // Takes the record back from the host, destroys the default engine and every
    // callback handle, and zeroes the record. Does nothing unless built.
    static void Unregister();

    // The record as handed to the host (for tests and the module's own checks).
    static const HostPubSecHandlerRecord& record();
    static bool isRegistered();
    // The engine the host passes, else the record's default engine; null with neither.
    static DSEngine* engineOf(HostPubSecEngine engine);

    // ---- Engines made for the host -------------------------------------------------
    static HostPubSecEngine NewEngine();
    // Destroys an engine made by NewEngine. Null and the record's default engine are
    // ignored: the default engine is released only at unregistration.
    static void DestroyEngine(HostPubSecEngine engine);

    // ---- Properties ----------------------------------------------------------------
    static HostBool GetBoolProperty(HostPubSecEngine engine, const char* name, HostBool defaultValue);
    static HostAtom GetAtomProperty(HostPubSecEngine engine, const char* name);
    static std::int32_t GetInt32Property(HostPubSecEngine engine, const char* name, std::int32_t defaultValue);
    static HostText GetTextProperty(HostPubSecEngine engine, const char* name, std::int32_t index);

    // ---- Engine-callback wrappers --------------------------------------------------
    static std::int32_t SessionAcquire(HostPubSecEngine engine, void** sessionData, std::int32_t operation,
                                       void* data, void* extra, HostBool userInterface);
    static std::int32_t SessionRelease(HostPubSecEngine engine, std::int32_t operation);
    static std::int32_t SessionReady(HostPubSecEngine engine, std::int32_t operation);
    static std::int32_t PerformOperation(HostPubSecEngine engine, std::int32_t operation, void* data, void* extra);
    static std::int32_t SigGetSigProperties(HostPubSecEngine engine, HostSigPropParams* params);
    static std::int32_t SigAuthenticate(HostPubSecEngine engine, void** authData, void* extra,
                                        HostBool userInterface);
    static std::int32_t SigGetSigValue(HostPubSecEngine engine, HostSigValueParams* params);
    static std::int32_t SigValidate(HostPubSecEngine engine, HostValidationParams* params);
    static std::int32_t ExportData(HostPubSecEngine engine, void* data, void* out, HostBool flag);
    static std::int16_t OpenCMSEnvelope(HostPubSecEngine engine, void* w1, void* w2, void* w3, void* w4, void* w5);
    static std::int32_t GetImplicitRecipients(HostPubSecEngine engine, void* recipients, void* extra);

    // ---- Validity texts, logos and appearance --------------------------------------
    // "DAVA: " and the outcome of the last verification, for validity kinds 8, 9 and
    // 10; null for any other kind.
    static HostText GetValidityText(HostCabinet results, std::int32_t validityKind, void* extra);
    static HostAtom GetValidityLogoAtom(HostCabinet results, std::int32_t validityKind);
    static void GetLogo(HostAtom logo, const char** contentStream, const HostFixedRect** box);
    static std::int32_t SigCreateAPNXObj(HostPubSecEngine engine, HostPdfObj* appearance,
                                         HostAppearanceRequest* request);

    // Building blocks of the appearance.
    static HostPdfObj CreateN2XObject(HostCosDoc cosDoc, HostPdfObj firstObject, HostPdfObj field,
                                      const HostFixedRect& box);
    static void DocSignFixedRect(HostFixedRect& rect, HostFixed left, HostFixed bottom, HostFixed right,
                                 HostFixed top);
    static HostPdfObj DocSignStreamToXObject(HostPdfObj stream, const HostFixedMatrix* matrix,
                                             const HostFixedRect* box, bool useAsIs);

    // The names and atoms of the handler.
    static const char* const kHandlerName;   // "DAVA_PAdES   "
    static const char* const kSubFilter;     // "DAVA.PAdES"
    static const char* const kHandlerAlias;  // "DAVA_PAdES"
    static const char* const kDisplayName;   // "PAdES Tarvena"
};

// The validity text without the host text around it: "DAVA: " and the text of
// "validation.ok", or of "validation.error", a blank and the status text.
std::string buildValidityText();

// Puts the six fixed numbers as a direct array under the key of a dictionary.
void putMatrix(HostCosDoc cosDoc, HostPdfObj dictionary, HostAtom key, const HostFixedMatrix& matrix);
