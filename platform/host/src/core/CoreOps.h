// The core services' C entries, grouped as the tables that point at them (Tables.cpp).
// Each answers its failure value for a null or dead handle and never throws.
#pragma once

#include "hostapi/HostApi.h"

#include <cstddef>
#include <cstdint>

namespace hoststandin {

namespace texts {
HostText fromString(const char* string, std::int32_t encoding) noexcept;
HostText fromBytes(const void* bytes, size_t length, std::int32_t encoding) noexcept;
HostText dup(HostText text) noexcept;
HostBool setString(HostText text, const char* string, std::int32_t encoding) noexcept;
const char* getString(HostText text) noexcept;
HostBool hasContent(HostText text) noexcept;
void destroy(HostText text) noexcept;
}  // namespace texts

namespace cabinets {
HostCabinet create() noexcept;
HostCabinet dup(HostCabinet cabinet) noexcept;
void destroy(HostCabinet cabinet) noexcept;
std::int32_t valueType(HostCabinet cabinet, const char* key) noexcept;
std::int32_t count(HostCabinet cabinet) noexcept;
const char* keyAt(HostCabinet cabinet, std::int32_t index) noexcept;
std::int32_t getInt(HostCabinet cabinet, const char* key, std::int32_t defaultValue) noexcept;
HostBool getBool(HostCabinet cabinet, const char* key, HostBool defaultValue) noexcept;
const char* getString(HostCabinet cabinet, const char* key) noexcept;
HostText getText(HostCabinet cabinet, const char* key) noexcept;
const void* getBytes(HostCabinet cabinet, const char* key, size_t* length) noexcept;
HostCabinet getCabinet(HostCabinet cabinet, const char* key) noexcept;
HostBool putInt(HostCabinet cabinet, const char* key, std::int32_t value) noexcept;
HostBool putBool(HostCabinet cabinet, const char* key, HostBool value) noexcept;
HostBool putString(HostCabinet cabinet, const char* key, const char* value, std::int32_t encoding) noexcept;
HostBool putText(HostCabinet cabinet, const char* key, HostText value) noexcept;
HostBool putBytes(HostCabinet cabinet, const char* key, void* bytes, size_t length) noexcept;
HostBool putCabinet(HostCabinet cabinet, const char* key, HostCabinet value) noexcept;
HostBool remove(HostCabinet cabinet, const char* key) noexcept;
}  // namespace cabinets

namespace dates {
HostDate create() noexcept;
void destroy(HostDate date) noexcept;
HostBool setNow(HostDate date) noexcept;
// On any failure the date keeps its earlier value, because the parsed result is written only after
// parsing succeeds.
HostBool fromText(HostDate date, const char* text, std::int32_t form) noexcept;
// Returns the full text length even when the buffer is too small, so a result of size or more
// means the text was cut short. A null buffer or zero size only measures the text.
size_t toText(HostDate date, std::int32_t form, char* buffer, size_t size) noexcept;
HostBool normalize(HostDate date) noexcept;
// Also gives 0 when either handle is dead, so that result cannot tell a dead handle from two equal
// dates.
std::int32_t compare(HostDate a, HostDate b) noexcept;
// Stores a minus b in the span, so the result is negative when a is earlier.
HostBool difference(HostDate a, HostDate b, HostSpan result) noexcept;
HostSpan spanCreate() noexcept;
void spanDestroy(HostSpan span) noexcept;
// When the span does not fit in 32 bits, sets the overflow flag and returns 0.
std::int32_t spanSeconds(HostSpan span, HostBool* overflow) noexcept;
}  // namespace dates

namespace memory {
std::uint32_t tableVersion(HostAtom name) noexcept;
void* alloc(size_t size) noexcept;
void free(void* memory) noexcept;
HostStream streamOpen(const void* bytes, size_t length) noexcept;
size_t streamRead(HostStream stream, void* buffer, size_t count) noexcept;
void streamClose(HostStream stream) noexcept;
void matrixConcat(HostFixedMatrix* result, const HostFixedMatrix* m1, const HostFixedMatrix* m2) noexcept;
}  // namespace memory

namespace core {
HostAtom atomFromString(const char* name) noexcept;
const char* atomToString(HostAtom atom) noexcept;
const char* getConfiguration(HostAtom key) noexcept;
HostCallback newCallback(HostExtensionId extension, HostProc proc) noexcept;
void destroyCallback(HostCallback callback) noexcept;
// Returns null unless the active host currently offers that exact name and version pair.
const void* getTable(HostAtom name, std::uint32_t version) noexcept;
}  // namespace core

namespace view {
std::int32_t textEncoding() noexcept;
void noteAlert(const char* message) noexcept;
std::int32_t alert(const HostAlertParams* params) noexcept;
HostCabinet prefCabinet(const char* section, const char* key) noexcept;
}  // namespace view

}  // namespace hoststandin
