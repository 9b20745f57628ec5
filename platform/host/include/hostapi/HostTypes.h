/* Basic types of the host interface: the plain C ABI shared by the PDF host and the
 * signature module that it loads. Every handle is opaque to the module; only the host
 * knows what stands behind it. Widths are the natural ones of the build; where a record
 * mirrors a laid-out host block, the byte offsets of the 32-bit layout are kept as
 * comments only. */
#ifndef HOSTAPI_HOSTTYPES_H
#define HOSTAPI_HOSTTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 16-bit boolean flag of the host interface: 0 is false, anything else true. */
typedef uint16_t HostBool;
#define HOST_FALSE ((HostBool)0)
#define HOST_TRUE ((HostBool)1)

/* Interned name. HOST_NULL_ATOM is "no atom". */
typedef uint16_t HostAtom;
#define HOST_NULL_ATOM ((HostAtom)0xFFFF)

/* Answer of a version query for a table that the host does not offer. */
#define HOST_NO_VERSION ((uint32_t)0xFFFFFFFFu)

/* 16.16 fixed-point number. */
typedef int32_t HostFixed;
#define HOST_FIXED_ONE ((HostFixed)0x00010000)
#define HOST_FIXED_FROM_INT(i) ((HostFixed)((int32_t)(i) * 65536))

/* Rectangle of fixed numbers, stored left, top, right, bottom. */
typedef struct HostFixedRect {
    HostFixed left;
    HostFixed top;
    HostFixed right;
    HostFixed bottom;
} HostFixedRect;

/* Transformation matrix [a b c d h v] of fixed numbers. */
typedef struct HostFixedMatrix {
    HostFixed a;
    HostFixed b;
    HostFixed c;
    HostFixed d;
    HostFixed h;
    HostFixed v;
} HostFixedMatrix;

/* Opaque handles. A null handle is never valid; every host operation answers its
 * failure value (null, 0, false) when given one. */
typedef struct HostExtensionRec* HostExtensionId;   /* the module's identity, assigned at set-up */
typedef struct HostCallbackRec* HostCallback;       /* a module function registered with the host */
typedef struct HostTextRec* HostText;               /* Unicode text */
typedef struct HostCabinetRec* HostCabinet;         /* typed key/value map */
typedef struct HostDateRec* HostDate;               /* a point in time (UTC) */
typedef struct HostSpanRec* HostSpan;               /* a time span */
typedef struct HostStreamRec* HostStream;           /* readable byte stream (memory or PDF stream data) */
typedef struct HostFileRec* HostFile;               /* the saved file of a document */
typedef struct HostPdfDocRec* HostPdfDoc;           /* an open PDF document */
typedef struct HostCosDocRec* HostCosDoc;           /* the object store of a PDF document */
typedef struct HostDocViewRec* HostDocView;         /* a document shown in the viewer */
typedef struct HostWindowRec* HostWindow;           /* a window of the viewer */
typedef struct HostPageRec* HostPage;               /* a page of a PDF document */
typedef struct HostDataBufferRec* HostDataBuffer;   /* bytes to sign or to verify, read in chunks */
typedef struct HostAppearanceListRec* HostAppearanceList; /* the user's signature appearances */
typedef struct HostPubSecEngineRec* HostPubSecEngine;     /* a module's security engine */

/* A PDF object: a two-word value passed by copy. Its words mean something only to the
 * host; the null object of a document is the value that the host's null-object
 * operation answers. */
typedef struct HostPdfObj {
    uintptr_t word0;
    uintptr_t word1;
} HostPdfObj;

/* Object types of the PDF object model. */
typedef enum HostPdfObjType {
    HOST_PDF_NULL = 0,
    HOST_PDF_INTEGER = 1,
    HOST_PDF_FIXED = 2,
    HOST_PDF_BOOLEAN = 3,
    HOST_PDF_NAME = 4,
    HOST_PDF_STRING = 5,
    HOST_PDF_DICT = 6,
    HOST_PDF_ARRAY = 7,
    HOST_PDF_STREAM = 8
} HostPdfObjType;

/* Text encodings that the host's text operations accept. HOST_TEXT_ENCODING_UTF8 reads
 * UTF-8 and takes bytes that are not valid UTF-8 as Windows-1252. */
#define HOST_TEXT_ENCODING_WINDOWS1252 0
#define HOST_TEXT_ENCODING_UTF8 2

/* Text forms of dates. */
#define HOST_DATE_FORM_DISPLAY 2      /* "YYYY-MM-DD HH:MM:SS UTC" */
#define HOST_DATE_FORM_UTCTIME 4      /* "YYMMDDHHMMSSZ"; also reads GeneralizedTime */
#define HOST_DATE_FORM_GENTIME 5      /* "YYYYMMDDHHMMSSZ" */

/* A generic function pointer; callback handles are made from one of these and called
 * by the host with the signature that the place of use documents. */
typedef void (*HostProc)(void);

/* Callbacks of the host's enumerations: answer true to go on, false to stop. */
typedef HostBool (*HostDictEnumProc)(HostPdfObj key, HostPdfObj value, void* clientData);
typedef HostBool (*HostSigFieldEnumProc)(void* reserved, HostPdfObj field, void* clientData);

#ifdef __cplusplus
}
#endif

#endif
