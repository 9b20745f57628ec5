/* The public-key security handler record that a module registers with the host, and the
 * signatures of its callbacks. Each callback field holds a callback handle made with
 * the "Core" table from the module's function; the host calls it with the signature
 * named in the comment. */
#ifndef HOSTAPI_PUBSECHANDLER_H
#define HOSTAPI_PUBSECHANDLER_H

#include "hostapi/HostTypes.h"
#include "hostapi/ParamBlocks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Session operation numbers of the session callbacks. */
#define HOST_SESSION_SIGN 1
#define HOST_SESSION_VALIDATE 2

typedef HostPubSecEngine (*HostNewEngineProc)(void);
typedef void (*HostDestroyEngineProc)(HostPubSecEngine engine);
typedef HostBool (*HostGetBoolPropertyProc)(HostPubSecEngine engine, const char* name, HostBool defaultValue);
typedef HostAtom (*HostGetAtomPropertyProc)(HostPubSecEngine engine, const char* name);
typedef int32_t (*HostGetInt32PropertyProc)(HostPubSecEngine engine, const char* name, int32_t defaultValue);
typedef HostText (*HostGetTextPropertyProc)(HostPubSecEngine engine, const char* name, int32_t index);
typedef int32_t (*HostSessionAcquireProc)(HostPubSecEngine engine, void** sessionData, int32_t operation,
                                          void* data, void* extra, HostBool userInterface);
typedef int32_t (*HostSessionReleaseProc)(HostPubSecEngine engine, int32_t operation);
typedef int32_t (*HostSessionReadyProc)(HostPubSecEngine engine, int32_t operation);
typedef int32_t (*HostPerformOperationProc)(HostPubSecEngine engine, int32_t operation, void* data,
                                            void* extra);
typedef int32_t (*HostSigGetSigPropertiesProc)(HostPubSecEngine engine, HostSigPropParams* params);
typedef int32_t (*HostSigAuthenticateProc)(HostPubSecEngine engine, void** authData, void* extra,
                                           HostBool userInterface);
typedef int32_t (*HostSigGetSigValueProc)(HostPubSecEngine engine, HostSigValueParams* params);
typedef int32_t (*HostSigValidateProc)(HostPubSecEngine engine, HostValidationParams* params);
typedef HostText (*HostGetValidityTextProc)(HostCabinet results, int32_t validityKind, void* extra);
/* The logo's content stream (NUL-terminated) and its bounding box; the host takes the box's
 * two corners in either order. */
typedef void (*HostGetLogoProc)(HostAtom logo, const char** contentStream, const HostFixedRect** box);
typedef HostAtom (*HostGetValidityLogoAtomProc)(HostCabinet results, int32_t validityKind);
typedef int32_t (*HostSigCreateAppearanceProc)(HostPubSecEngine engine, HostPdfObj* appearance,
                                               HostAppearanceRequest* request);
typedef int32_t (*HostExportDataProc)(HostPubSecEngine engine, void* data, void* out, HostBool flag);
typedef int16_t (*HostOpenCmsEnvelopeProc)(HostPubSecEngine engine, void* w1, void* w2, void* w3, void* w4,
                                           void* w5);
typedef int32_t (*HostGetImplicitRecipientsProc)(HostPubSecEngine engine, void* recipients, void* extra);

/* The handler record (148 bytes in the 32-bit layout). */
typedef struct HostPubSecHandlerRecord {
    uint32_t size;                      /* 0: sizeof(HostPubSecHandlerRecord) */
    uint32_t reserved04;                /* 4 */
    uint32_t reserved08;                /* 8 */
    uint32_t reserved12;                /* 12 */
    HostPubSecEngine engine;            /* 16: the default engine */
    HostCallback newEngine;             /* 20: HostNewEngineProc */
    HostCallback destroyEngine;         /* 24: HostDestroyEngineProc */
    HostCallback getBoolProperty;       /* 28: HostGetBoolPropertyProc */
    HostCallback getAtomProperty;       /* 32: HostGetAtomPropertyProc */
    HostCallback getInt32Property;      /* 36: HostGetInt32PropertyProc */
    HostCallback getTextProperty;       /* 40: HostGetTextPropertyProc */
    HostCallback sessionAcquire;        /* 44: HostSessionAcquireProc */
    HostCallback sessionRelease;        /* 48: HostSessionReleaseProc */
    HostCallback sessionReady;          /* 52: HostSessionReadyProc */
    HostCallback performOperation;      /* 56: HostPerformOperationProc */
    HostCallback sigGetSigProperties;   /* 60: HostSigGetSigPropertiesProc */
    HostCallback sigAuthenticate;       /* 64: HostSigAuthenticateProc */
    HostCallback sigGetSigValue;        /* 68: HostSigGetSigValueProc */
    HostCallback reserved72;            /* 72 */
    HostCallback sigValidate;           /* 76: HostSigValidateProc */
    HostCallback reserved80;            /* 80 */
    HostCallback reserved84;            /* 84 */
    HostCallback getValidityText;       /* 88: HostGetValidityTextProc */
    HostCallback getLogo;               /* 92: HostGetLogoProc */
    HostCallback getValidityLogoAtom;   /* 96: HostGetValidityLogoAtomProc */
    HostCallback sigCreateAppearance;   /* 100: HostSigCreateAppearanceProc */
    HostCallback reserved104;           /* 104 */
    HostCallback exportData;            /* 108: HostExportDataProc */
    HostCallback openCmsEnvelope;       /* 112: HostOpenCmsEnvelopeProc */
    HostCallback getImplicitRecipients; /* 116: HostGetImplicitRecipientsProc */
    HostCallback reserved120[7];        /* 120-147 */
} HostPubSecHandlerRecord;

#ifdef __cplusplus
}
#endif

#endif
