/* Parameter blocks that cross the host interface: set-up and handshake, alerts, the
 * security handler's signing, value, validation and appearance requests, and the
 * appearance assembly. Fields stand in the documented order; the byte offsets of the
 * original 32-bit layout are given as comments only. */
#ifndef HOSTAPI_PARAMBLOCKS_H
#define HOSTAPI_PARAMBLOCKS_H

#include "hostapi/HostTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct HostCoreTable;

/* Version of the set-up and handshake protocol. */
#define HOST_HANDSHAKE_VERSION ((uint32_t)0x00020000u)

/* Set-up data block, filled by the host and handed to the module's set-up procedure. */
typedef struct HostSetupData {
    uint32_t version;                       /* 0-3: must be HOST_HANDSHAKE_VERSION */
    HostExtensionId extensionId;            /* 4-7: the module's identity */
    const struct HostCoreTable* core;       /* 8-11: the "Core" table */
    HostCallback handshake;                 /* 12-15: out: callback of HostHandshakeProc */
} HostSetupData;

/* Handshake data block. */
typedef struct HostHandshakeData {
    uint32_t size;                          /* 0-3: sizeof(HostHandshakeData) */
    uint16_t reserved;                      /* 4-5 */
    HostAtom extensionName;                 /* 6-7: out: atom of the extension's name */
    HostCallback exportTables;              /* 8-11: out: HostPluginStepProc */
    HostCallback importTables;              /* 12-15: out: HostPluginStepProc */
    HostCallback init;                      /* 16-19: out: HostPluginStepProc */
    HostCallback unload;                    /* 20-23: out: HostPluginStepProc */
} HostHandshakeData;

/* The module's set-up procedure, handed back by its entry point. */
typedef HostBool (*HostSetupProc)(uint32_t handshakeVersion, HostSetupData* data);
/* The handshake callback stored in HostSetupData::handshake. */
typedef HostBool (*HostHandshakeProc)(uint32_t handshakeVersion, HostHandshakeData* data);
/* Export, import, init and unload callbacks of the handshake. */
typedef HostBool (*HostPluginStepProc)(void);
/* The module's one exported entry point, looked up by the name HOST_PLUGIN_ENTRY_NAME. */
typedef HostBool (*HostPluginEntryProc)(uint32_t hostHandshakeVersion, uint32_t* handshakeVersion,
                                        HostSetupProc* setup, void* hostData);
#define HOST_PLUGIN_ENTRY_NAME "PlugInMain"

/* Alert icon kinds (HostAlertParams::kind). */
#define HOST_ALERT_KIND_NONE 0
#define HOST_ALERT_KIND_ERROR 1
#define HOST_ALERT_KIND_WARNING 2
#define HOST_ALERT_KIND_NOTE 3
#define HOST_ALERT_KIND_QUESTION 4

/* Button sets (HostAlertParams::buttonSet): how many of the three buttons are offered.
 * A button whose label is null or empty gets the host's default label for its place. */
#define HOST_ALERT_BUTTONS_ONE 1          /* first button only */
#define HOST_ALERT_BUTTONS_OK_CANCEL 2    /* first button and a cancel button */
#define HOST_ALERT_BUTTONS_TWO 3          /* first and second */
#define HOST_ALERT_BUTTONS_THREE 4        /* first, second and third */

/* Alert parameter block (68 bytes in the 32-bit layout). The host's alert answers the
 * number of the button pressed: 1, 2 or 3; 0 when the alert ended without one. The host
 * reads the fields by name and does not rely on the size word. */
typedef struct HostAlertParams {
    uint32_t size;              /* 0: sizeof(HostAlertParams) */
    uint32_t reserved04;        /* 4 */
    HostText title;             /* 8: window title */
    int32_t kind;               /* 12: HOST_ALERT_KIND_* */
    HostText message;           /* 16 */
    int16_t reserved20;         /* 20 */
    int16_t reserved24;         /* 24 */
    HostText button1;           /* 28: first button label */
    int16_t button1Flags;       /* 32 */
    HostText button2;           /* 36: second button label */
    int16_t button2Flags;       /* 40 */
    HostText button3;           /* 44: third button label */
    int16_t button3Flags;       /* 48 */
    HostText checkboxText;      /* 52: sixth text, a check-box label when not empty */
    int16_t checkboxState;      /* 56 */
    int16_t buttonSet;          /* 60: HOST_ALERT_BUTTONS_* */
    HostWindow parent;          /* 64: parent window */
} HostAlertParams;

/* Signature kinds of the handler's requests. */
#define HOST_SIG_KIND_ETSI_CADES 4
#define HOST_SIG_KIND_DOC_TIMESTAMP 5

/* Digest methods of the handler's requests. */
#define HOST_DIGEST_SHA1 2
#define HOST_DIGEST_SHA256 3

/* Signature-properties request of the handler's properties callback. */
typedef struct HostSigPropParams {
    uint32_t size;              /* 0x00: sizeof(HostSigPropParams) */
    HostPdfDoc document;        /* 0x04: the document being signed */
    HostPdfObj field;           /* 0x08: the signature field */
    HostPdfObj sigDict;         /* 0x10: the signature dictionary */
    int32_t result;             /* 0x18: out: 2 properties supplied, 0 failure */
    int32_t hasCertificate;     /* 0x1C: out: 1 when a signer certificate was supplied */
    HostCabinet properties;     /* 0x20: receives the signer certificate (bytes under "0") */
    uint32_t reserved24;        /* 0x24 */
    uint32_t reserved28;        /* 0x28 */
    uint32_t reserved2C;        /* 0x2C */
    uint32_t reserved30;        /* 0x30 */
    int32_t sigKind;            /* 0x34: HOST_SIG_KIND_* */
} HostSigPropParams;

/* Signature-value request of the handler's value callback. It is made twice: first
 * with sizeOnly 0 (answer the size in valueLength), then for the value. */
typedef struct HostSigValueParams {
    uint32_t size;              /* 0x00: sizeof(HostSigValueParams) */
    int32_t sigKind;            /* 0x04: HOST_SIG_KIND_* */
    int32_t digestMethod;       /* 0x08: HOST_DIGEST_* */
    HostPdfDoc document;        /* 0x0C: the document being signed */
    HostDataBuffer data;        /* 0x10: the bytes to sign */
    int16_t sizeOnly;           /* 0x14: 0 when only the size is asked */
    void* value;                /* 0x18: out: host memory (AcroSupport allocation) */
    uint32_t valueLength;       /* 0x1C: out: size answer, or length of the value */
} HostSigValueParams;

/* Validation request of the handler's validation callback. */
typedef struct HostValidationParams {
    uint32_t size;              /* 0x00: sizeof(HostValidationParams) */
    int32_t sigKind;            /* 0x04: 0 or HOST_SIG_KIND_* */
    int32_t digestMethod;       /* 0x08: HOST_DIGEST_* */
    uint32_t reserved0C;        /* 0x0C */
    const uint8_t* sigValue;    /* 0x10: the /Contents bytes, padding included */
    uint32_t sigValueLength;    /* 0x14 */
    uint32_t reserved18;        /* 0x18 */
    int16_t checkRevocation;    /* 0x1C: non-zero when revocation is to be checked */
    uint32_t reserved20;        /* 0x20 */
    HostCabinet results;        /* 0x24: receives "digest", "id", "trustFlags" */
    HostCabinet properties;     /* 0x28: receives the signature properties */
    HostDataBuffer data;        /* 0x2C: the signed bytes of the document */
    uint32_t reserved30;        /* 0x30 */
    uint32_t reserved34;        /* 0x34 */
    HostCosDoc cosDoc;          /* 0x38: the object store holding the signature */
} HostValidationParams;

/* Appearance request of the handler's appearance callback. */
typedef struct HostAppearanceRequest {
    uint32_t size;              /* 0: sizeof(HostAppearanceRequest) */
    uint32_t reserved04;        /* 4 */
    HostPdfDoc document;        /* 8 */
    HostPdfObj layerSource;     /* 12-19: handed on to the layer service */
    HostPdfObj field;           /* 20-27: the signature field; its annotation gives the geometry */
} HostAppearanceRequest;

/* Appearance characteristics of a widget annotation, filled by the "Forms" table. */
typedef struct HostAppearanceTraits {
    int32_t rotation;           /* /MK /R in degrees */
    int32_t borderColorCount;   /* 0 (none), 1 (gray), 3 (RGB) or 4 (CMYK) */
    HostFixed borderColor[4];
    int32_t backgroundColorCount;
    HostFixed backgroundColor[4];
    HostFixed borderWidth;
} HostAppearanceTraits;

/* Descriptor of a layer form (three words). */
typedef struct HostLayerDescriptor {
    uint32_t flags;             /* 0 */
    HostFixed scale;            /* 1.0 */
    HostText label;             /* text shown by the layer */
} HostLayerDescriptor;

/* Appearance assembly block handed to the host's assembly service. */
typedef struct HostAppearanceAssembly {
    HostCosDoc cosDoc;                          /* 0 */
    const HostPdfObj* layers;                   /* 4: layerCount objects (null object: empty layer) */
    const HostFixedMatrix* matrices;            /* 8: one per layer */
    uint32_t reserved12;                        /* 12: 0 */
    int32_t layerCount;                         /* 16 */
    const HostAppearanceTraits* traits;         /* 20: single-output call's characteristics */
    const HostAppearanceTraits* traitsFirst;    /* 24: two-output call, first output */
    const HostAppearanceTraits* traitsSecond;   /* 28: two-output call, second output */
    HostFixed width;                            /* 32: of the annotation, unrotated */
    HostFixed height;                           /* 36 */
    int16_t rotation;                           /* 40: page rotation in degrees */
    int16_t reserved42;                         /* 42: 0 */
    const HostFixed* scalePair;                 /* 44: two fixed numbers, 0 and 1.0 */
} HostAppearanceAssembly;

/* Range of the saved file to overwrite in place. */
typedef struct HostFileRange {
    uint32_t reserved0;         /* 0 */
    uint32_t reserved1;         /* 0 */
    uint64_t offset;            /* position in the file */
    uint64_t length;            /* number of bytes */
} HostFileRange;

#ifdef __cplusplus
}
#endif

#endif
